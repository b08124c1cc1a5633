#!/usr/bin/env python3
"""Fails when a lambda expression appears inside a co_await expression.

GCC 12 destroys the closure temporary of such a lambda twice (captured QStrings lose a
reference, std::function frees its heap copy twice). Name the closure in a local first:

    const auto call = [c, name] { return c->group.createGroup(name); };
    co_return co_await _executeGroupOperation(context, call, ...);

Usage: coawait_lambdas.py ROOT [DIR...]   (scans .cpp and .h files)
       coawait_lambdas.py --self-test
"""
import re
import sys

from cppsource import blank_comments_and_literals, sources

LAMBDA = re.compile(r"\[[^\[\]]*\]\s*(\([^()]*\)\s*)?(mutable\s*)?(->\s*[\w:<>]+\s*)?\{")
COAWAIT = re.compile(r"\bco_await\b")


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
    clean = blank_comments_and_literals(text)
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
    for path, text in sources(root, dirs):
        for line in offences(text):
            found += 1
            print(f"{path}:{line}: lambda inside a co_await expression")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
