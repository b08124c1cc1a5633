#!/usr/bin/env python3
"""Fails on identifiers that C++ reserves for the implementation.

Reserved everywhere: a name that begins with an underscore and an upper-case letter, or that
holds a double underscore. Reserved at global scope: any name that begins with an underscore.
Private members keep their `_lowerCase` names: they live inside classes, which this check
tells apart from the global scope by following namespaces and braces.

Usage: reserved_names.py ROOT DIR... | --self-test
"""
import re
import sys

from cppsource import blank_comments_and_literals, sources

# The compiler's and the standard library's own names that code may use.
ALLOWED = {
    "__FILE__", "__LINE__", "__func__", "__has_include", "__cplusplus", "__GNUC__",
    "__clang__", "__linux__", "__x86_64__", "__attribute__", "__COUNTER__", "__DATE__",
    "__TIME__", "__PRETTY_FUNCTION__", "__builtin_expect", "__SANITIZE_ADDRESS__",
    "__has_feature", "__GLIBC__", "__restrict", "_Pragma", "__VA_ARGS__", "__VA_OPT__",
    "__STDC_VERSION__", "__BYTE_ORDER__", "__ORDER_LITTLE_ENDIAN__", "__builtin_unreachable",
    "__SSE2__", "__AVX2__", "__aarch64__", "__APPLE__", "_WIN32", "_MSC_VER",
}
IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


def strip(text):
    """The code of a source text: comments and literals blanked, and the paths of #include lines
    (a file name is no identifier); other preprocessor lines stay, since macros are names."""
    code = blank_comments_and_literals(text)
    return re.sub(r"(?m)^[ \t]*#[ \t]*include\b.*$", lambda m: " " * len(m.group(0)), code)


def findings(text):
    """(line, name, why) for every reserved name in one source text."""
    code = strip(text)
    found = []
    line_of = lambda pos: code.count("\n", 0, pos) + 1
    for m in IDENT.finditer(code):
        name = m.group(0)
        if name in ALLOWED or name.startswith("__builtin_"):
            continue
        if re.match(r"_[A-Z]", name) or "__" in name:
            found.append((line_of(m.start()), name, "reserved everywhere"))
    # Global scope: follow braces; a brace opened by `namespace X` or `extern "C"` keeps the
    # scope global only when it is no namespace at all (extern blocks), so names declared
    # directly inside `namespace X {` are not global, while those outside every brace are.
    depth_kinds = []
    pos = 0
    decl = re.compile(r"(?<![\w.>:])(_[a-z]\w*)\s*(\(|=|;|\[|\{|,)")
    for m in re.finditer(r"[{}]", code):
        segment = code[pos:m.start()]
        if not depth_kinds or all(k == "extern" for k in depth_kinds):
            for d in decl.finditer(segment):
                before = segment[:d.start()].rstrip()
                # A use (a call or a member access) is not a declaration: a declared name
                # follows a type, so the text before it ends in a name, `*`, `&` or `>`.
                if before and (before[-1].isalnum() or before[-1] in "_*&>"):
                    found.append((line_of(pos + d.start()), d.group(1), "underscore at global scope"))
        if m.group(0) == "{":
            head = code[max(0, m.start() - 200):m.start()]
            if re.search(r"\bnamespace(\s+[\w:]+)?\s*$", head):
                depth_kinds.append("namespace")
            elif re.search(r'extern\s*$', head.rstrip()):
                depth_kinds.append("extern")
            else:
                depth_kinds.append("block")
        elif depth_kinds:
            depth_kinds.pop()
        pos = m.end()
    return sorted(set(found))


def self_test():
    bad = """
struct _Bad {};
int _global(int x) { return x; }
namespace ns { int _fine = 1; class K { int _member = 0; void _private(); }; }
#define MY__MACRO 1
void f() { int ok = 0; auto _local = ok; }
namespace { int __twice = 0; }
"""
    names = {name for _, name, _ in findings(bad)}
    expected = {"_Bad", "_global", "MY__MACRO", "__twice"}
    if names != expected:
        print("self-test: found", sorted(names), "expected", sorted(expected))
        return 1
    good = '// _Comment __x\nconst char *s = "_Text __y";\n#include "a__b.h"\nnamespace n { void _ok(); }\n'
    if findings(good):
        print("self-test: false findings", findings(good))
        return 1
    print("self-test passed")
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    root, dirs = argv[1], argv[2:]
    count = 0
    for path, text in sources(root, dirs):
        for line, name, why in findings(text):
            print(f"{path}:{line}: {name}: {why}")
            count += 1
    if count:
        print(f"{count} reserved identifier(s): rename them (types lose the underscore, file-local "
              "helpers go into an unnamed namespace)")
        return 1
    print("no reserved identifiers")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
