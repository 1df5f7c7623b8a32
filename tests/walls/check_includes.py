#!/usr/bin/env python3
"""Fails when a file under src/ includes ("...") a header of a library its own library
does not link, directly or through the libraries it links.

  check_includes.py WALLS_TXT SRC_DIR

WALLS_TXT is written by the build (gw_walls_record in CMakeLists.txt): one line per
target, "name<TAB>links<TAB>files", files relative to SRC_DIR. A file belongs to the
first target that lists it; a target also reaches the libraries whose sources it
compiles itself (the formats module builds the readers' sources into its own file).
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def read_walls(path):
    targets = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.strip():
                continue
            name, links, files = line.rstrip("\n").split("\t")
            targets.append((name, links.split(), files.split()))
    return targets


def reach(targets):
    """target -> every target it may include from, itself included."""
    owner = {}
    for name, _, files in targets:
        for f in files:
            owner.setdefault(f, name)
    direct = {name: set(links) | {owner[f] for f in files} for name, links, files in targets}
    result = {}
    for name in direct:
        seen, todo = {name}, [name]
        while todo:
            for nxt in direct.get(todo.pop(), ()):
                if nxt in direct and nxt not in seen:
                    seen.add(nxt)
                    todo.append(nxt)
        result[name] = seen
    return owner, result


def wrong_includes(targets, src_dir):
    """[(file, line number, included header, its library, the file's library)]"""
    owner, reachable = reach(targets)
    found = []
    for path in sorted(owner):
        lib = owner[path]
        with open(os.path.join(src_dir, path), encoding="utf-8", errors="replace") as f:
            for number, text in enumerate(f, 1):
                m = INCLUDE.match(text)
                if not m:
                    continue
                here = os.path.normpath(os.path.join(os.path.dirname(path), m.group(1)))
                header = here if here in owner else os.path.normpath(m.group(1))
                theirs = owner.get(header)  # None: not ours (generated, or outside src/)
                if theirs and theirs not in reachable[lib]:
                    found.append((path, number, m.group(1), theirs, lib))
    return found


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    found = wrong_includes(read_walls(argv[1]), argv[2])
    for path, number, include, theirs, lib in found:
        print(f'src/{path}:{number}: includes "{include}" of {theirs}, which {lib} does not link')
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
