#!/usr/bin/env python3
"""Fails when a file under src/ includes ("...") a header of a library its own library
does not link, directly or through the libraries it links; and on the rules finer than the
link lists: the store includes nothing of the log or the dialogs, and threads start only
through TWorker (or TThread), nowhere else.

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

# (folder, headers its files may not include, why): the store links the services for
# Exp and TSysParam, which would let it reach the log and the dialogs too.
FORBIDDEN_INCLUDES = [
    ("store/", {"app/unLog.h", "app/unLogCharset.h", "platform/ui/Dialogs.h", "platform/ui/QtDialogs.h"},
     "the store raises its failures, it never logs or shows them"),
]

# Every other way to start a thread; std::thread::hardware_concurrency and the like stay.
THREAD_START = re.compile(r"std::thread\b(?!::)|std::jthread|std::async\b|QThreadPool|QtConcurrent|"
                          r"QThread::create|pthread_create")
THREAD_FILES = {"platform/thread/Worker.h", "platform/thread/Worker.cpp",
                "platform/thread/Thread.h", "platform/thread/Thread.cpp"}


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


def source_files(src_dir):
    for root, _, names in os.walk(src_dir):
        for name in names:
            if name.endswith((".h", ".cpp")):
                yield os.path.relpath(os.path.join(root, name), src_dir)


def broken_rules(src_dir):
    """[(file, line number, message)] for the rules finer than the link lists."""
    found = []
    for path in sorted(source_files(src_dir)):
        with open(os.path.join(src_dir, path), encoding="utf-8", errors="replace") as f:
            for number, text in enumerate(f, 1):
                m = INCLUDE.match(text)
                if m:
                    here = os.path.normpath(os.path.join(os.path.dirname(path), m.group(1)))
                    header = here if os.path.exists(os.path.join(src_dir, here)) else os.path.normpath(m.group(1))
                    for folder, headers, why in FORBIDDEN_INCLUDES:
                        if path.startswith(folder) and header in headers:
                            found.append((path, number, f'includes "{m.group(1)}": {why}'))
                    continue
                start = THREAD_START.search(text.split("//", 1)[0])
                if start and path not in THREAD_FILES:
                    found.append((path, number, f"starts a thread with {start.group(0)}: use TWorker "
                                                "(platform/thread/Worker.h) or TThread"))
    return found


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    found = wrong_includes(read_walls(argv[1]), argv[2])
    for path, number, include, theirs, lib in found:
        print(f'src/{path}:{number}: includes "{include}" of {theirs}, which {lib} does not link')
    broken = broken_rules(argv[2])
    for path, number, message in broken:
        print(f"src/{path}:{number}: {message}")
    return 1 if found or broken else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
