#!/usr/bin/env python3
"""The rooms of the source tree and the order they stand in.

A file may include a file of its own room or of a lower one, never of a
higher one; rooms on one floor know nothing of each other. Every source file
under src/ and tools/ must stand in a room, and every include of ours must
name a file that exists. Prints file:line and both rooms for each include
that breaks the order; exits 1 when there is one.

usage: rooms_lint.py [SOURCE_DIR]
"""

import pathlib
import re
import sys

# (room, floor): the lowest first. A room is a folder of the tree; a file
# stands in the room with the longest matching folder.
ROOMS = [
    # The file read at an offset, the byte reader over what it read, FILETIME.
    ("src/base", 0),
    # The PE layer: headers, sections, resources, version blocks, CLI
    # metadata, the certificate table, DER and the signed message.
    ("src/pe", 1),
    # Text codecs, markup, the report stream and its readable layout.
    ("src/common", 1),
    # The seam between the producers and the platform's services.
    ("src/platform", 2),
    # The section producers, the two platforms behind the seam, and the
    # signature verification.
    ("src/producers", 3),
    ("src/platform/native", 3),
    ("src/platform/win32", 3),
    ("src/verify", 3),
    # The report driver and its module state.
    ("src/report", 4),
    # The public headers.
    ("include/tolmark", 5),
    # The library, the DLL's entry points, the verifier module.
    ("src/lib", 6),
    ("src/plugin", 6),
    ("src/verify_module", 6),
    # The programs.
    ("tools/tolmark", 7),
    ("tools/nbxhost", 7),
    ("tools/tolmark-thumbnail", 7),
]

# Rooms that reach only these of the rooms below them: the driver is the same
# on both platforms and knows neither; the library leaves verification (and
# libcrypto) to the module it loads; the tool sees the library's public
# header and the module's interface.
ONLY = {
    "src/report": {"src/producers", "src/platform", "src/common", "src/pe", "src/base"},
    "src/lib": {"include/tolmark", "src/report", "src/platform/native", "src/platform",
                "src/common", "src/pe", "src/base"},
    "tools/tolmark": {"include/tolmark", "src/verify_module"},
}

# Where a quoted include is looked for, after the including file's folder.
SEARCH = ["src", "include"]

# Includes that the build makes, by the folder of the files that include them.
GENERATED = {
    ("tools/tolmark", "options.inc"),  # the option table's parser, from options.py
}

SOURCE = re.compile(r"\.(c|cc|cpp|h|hpp)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def room_of(path: str):
    best = None
    for room, floor in ROOMS:
        if path == room or path.startswith(room + "/"):
            if best is None or len(room) > len(best[0]):
                best = (room, floor)
    return best


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    problems = []
    files = [p for top in ("src", "tools") for p in sorted((root / top).rglob("*"))
             if p.is_file() and SOURCE.search(p.name)]
    if not files:
        print(f"rooms: no sources under {root}", file=sys.stderr)
        return 1
    for path in files:
        rel = path.relative_to(root).as_posix()
        here = room_of(rel)
        if here is None:
            problems.append(f"{rel}: stands in no room")
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            name = match.group(1)
            candidates = [path.parent / name] + [root / d / name for d in SEARCH]
            target = next((c for c in candidates if c.is_file()), None)
            if target is None:
                if (path.parent.relative_to(root).as_posix(), name) in GENERATED:
                    continue
                problems.append(f"{rel}:{number}: \"{name}\" names no file of the tree")
                continue
            trel = target.resolve().relative_to(root).as_posix()
            there = room_of(trel)
            if there is None:
                problems.append(f"{rel}:{number}: \"{name}\" ({trel}) stands in no room")
                continue
            if there[0] == here[0]:
                continue
            only = ONLY.get(here[0])
            if only is not None and there[0] not in only:
                problems.append(f"{rel}:{number}: {here[0]} reaches {there[0]} ({name}); "
                                f"it may reach only {', '.join(sorted(only))}")
            elif there[1] > here[1]:
                problems.append(f"{rel}:{number}: {here[0]} (floor {here[1]}) includes "
                                f"{there[0]} (floor {there[1]}): {name}")
            elif there[1] == here[1]:
                problems.append(f"{rel}:{number}: {here[0]} includes {there[0]}, "
                                f"a room on its own floor ({here[1]}): {name}")
    for p in problems:
        print(p)
    if problems:
        print(f"rooms: {len(problems)} problem(s) with the order of the rooms", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
