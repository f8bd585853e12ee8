#!/usr/bin/env python3
"""Fails on a `catch (...)` block that ends in `throw;`: cleanup written by
hand for the exception path, which the normal path then repeats. Such
cleanup is a scope guard (classlib/scope_guards.h): TScopeExit, dismissed
where only a failure undoes, or a named guard.

No clang-tidy check tells this shape apart, so check-tidy.sh runs this scan
over our sources. A block that must stay (a rethrow that no guard can say)
goes into scripts/cleanup-rethrow-allow.txt as `path:line  reason` (one
block) or `path  reason` (the whole file); an entry without a reason, or
one that matches nothing, is itself a finding.

  check-cleanup-rethrow.py [ROOT]
"""
import os
import re
import subprocess
import sys

root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                       os.path.join(os.path.dirname(__file__), ".."))
allow_path = os.path.join(root, "scripts", "cleanup-rethrow-allow.txt")


def code_only(text):
    """The text with comments, strings and character literals blanked out,
    line breaks kept, so that offsets and line numbers stay."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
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
        elif c in "\"'":
            m = re.match(r'R"([^(]*)\(', text[i - 1:i + 20]) if c == '"' and i > 0 and text[i - 1] == "R" else None
            if m:
                end = text.find(")" + m.group(1) + '"', i)
                j = n if end < 0 else end + len(m.group(1)) + 2
            else:
                j = i + 1
                while j < n and text[j] != c and text[j] != "\n":
                    j += 2 if text[j] == "\\" else 1
                j = min(j + 1, n)
            out.append(c + re.sub(r"[^\n]", " ", text[i + 1:j - 1]) + (text[j - 1] if j - 1 > i else ""))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def findings(path):
    text = code_only(open(path, encoding="utf-8", errors="replace").read())
    for m in re.finditer(r"\bcatch\s*\(\s*\.\.\.\s*\)\s*\{", text):
        depth, j = 1, m.end()
        while j < len(text) and depth:
            depth += {"{": 1, "}": -1}.get(text[j], 0)
            j += 1
        body = text[m.end():j - 1]
        if re.search(r"\bthrow\s*;\s*$", body):
            yield text.count("\n", 0, m.start()) + 1


def main():
    allowed = {}
    problems = []
    if os.path.exists(allow_path):
        for number, line in enumerate(open(allow_path), 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            key, _, reason = line.partition(" ")
            if not reason.strip():
                problems.append(f"{allow_path}:{number}: an allowed block needs a reason")
            allowed[key] = False
    files = subprocess.run(["git", "-C", root, "ls-files", "*.cpp", "*.h", "*.cc", "*.hpp"],
                           capture_output=True, text=True, check=True).stdout.split()
    for rel in files:
        if not os.path.isfile(os.path.join(root, rel)):
            continue  # deleted in the work tree, not yet in the index
        for line in findings(os.path.join(root, rel)):
            for key in (f"{rel}:{line}", rel):
                if key in allowed:
                    allowed[key] = True
                    break
            else:
                problems.append(f"{rel}:{line}: catch (...) ending in throw; is cleanup written "
                                "twice: use a scope guard (classlib/scope_guards.h)")
    problems += [f"{allow_path}: {key} matches no such block" for key, used in allowed.items()
                 if not used]
    for p in problems:
        print(p)
    if problems:
        print(f"cleanup-rethrow: {len(problems)} findings", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
