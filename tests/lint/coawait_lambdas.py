#!/usr/bin/env python3
"""Fails when a lambda expression appears inside a co_await expression.

GCC 12 destroys the closure temporary of such a lambda twice (captured QStrings lose a
reference, std::function frees its heap copy twice). Name the closure in a local first:

    const auto call = [c, name] { return c->group.createGroup(name); };
    co_return co_await _executeGroupOperation(context, call, ...);

Usage: coawait_lambdas.py ROOT [DIR...]   (scans .cpp and .h files)
       coawait_lambdas.py --self-test
"""
import os
import re
import sys

LAMBDA = re.compile(r"\[[^\[\]]*\]\s*(\([^()]*\)\s*)?(mutable\s*)?(->\s*[\w:<>]+\s*)?\{")
COAWAIT = re.compile(r"\bco_await\b")


def strip_comments_and_strings(text):
    """Blanks comments and string literals, keeping offsets and line breaks."""
    out = []
    i, n = 0, len(text)
    while i < n:
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif text[i] == '"':
            j = i + 1
            while j < n and text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            out.append('"' + " " * (min(j, n) - i - 1) + '"')
            i = j + 1
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def statement_after(text, start):
    """The rest of the statement from `start`: up to ';' or an unmatched closer at depth 0."""
    depth = 0
    i = start
    while i < len(text):
        c = text[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth < 0:
                break
        elif c == ";" and depth == 0:
            break
        i += 1
    return text[start:i]


def offences(text):
    """Line numbers of co_await expressions that contain a lambda expression."""
    clean = strip_comments_and_strings(text)
    lines = []
    for m in COAWAIT.finditer(clean):
        if LAMBDA.search(statement_after(clean, m.end())):
            lines.append(clean.count("\n", 0, m.start()) + 1)
    return lines


def self_test():
    cases = [
        ("co_await run([c, name] { return c->go(name); });", 1),
        ("co_return co_await run(\n    ctx,\n    [=] {\n        return go();\n    },\n    x);", 1),
        ("co_await run(ctx, [](int a) mutable -> int { return a; });", 1),
        ("const auto call = [c] { return c->go(); };\nco_await run(ctx, call);", 0),
        ("co_await reply->waitForFinished(); auto f = [x] { return x; };", 0),
        ("co_await items[index]; // [x] { not code }", 0),
        ('co_await say("[x] { text }");', 0),
    ]
    failed = 0
    for source, expected in cases:
        got = len(offences(source))
        if got != expected:
            failed += 1
            print(f"self-test: expected {expected}, found {got} in:\n{source}\n")
    return failed


def main(argv):
    if argv[1:] == ["--self-test"]:
        return 1 if self_test() else 0
    if len(argv) < 2:
        print(__doc__)
        return 2
    root = argv[1]
    dirs = argv[2:] or ["."]
    found = 0
    for d in dirs:
        for folder, _, files in os.walk(os.path.join(root, d)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for line in offences(f.read()):
                        found += 1
                        print(f"{os.path.relpath(path, root)}:{line}: lambda inside a co_await expression")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
