#!/usr/bin/env python3
"""Fails when a client header is included by its bare name instead of its path under app/.

The client's folders are one per feature; an include such as "inspector/inspectorbuild.h" says
where the header lives, a bare "inspectorbuild.h" does not (it only compiles inside the module's
own build, whose generated type registration needs the folders on its search path).

Usage: rooted_includes.py ROOT DIR...
"""
import os
import re
import sys

from cppsource import sources

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"/]+\.h)[>"]', re.M)


def main(argv):
    root, dirs = argv[1], argv[2:]
    app_headers = {}
    for base, _, files in os.walk(os.path.join(root, "app")):
        for f in files:
            if f.endswith(".h"):
                app_headers[f] = os.path.relpath(os.path.join(base, f), os.path.join(root, "app"))
    count = 0
    for path, text in sources(root, dirs):
        for m in INCLUDE.finditer(text):
            if m.group(1) in app_headers:
                line = text.count("\n", 0, m.start()) + 1
                print(f"{path}:{line}: include \"{app_headers[m.group(1)]}\"")
                count += 1
    if count:
        print(f"{count} bare include(s) of client headers")
        return 1
    print("every client header is included by its path under app/")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
