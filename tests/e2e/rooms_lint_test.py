#!/usr/bin/env python3
"""The rooms check over small trees: what it must refuse, and what it lets by.

usage: rooms_lint_test.py PATH_TO_rooms_lint.py
"""

import pathlib
import subprocess
import sys
import tempfile

LINT = sys.argv[1]

# (files of the tree, whether the check passes, what its report must hold)
CASES = [
    # Down the floors, within a room, and the tool to the public header.
    ({"src/pe/a.hpp": '#include "base/file.hpp"\n',
      "src/base/file.hpp": "",
      "src/report/r.cpp": '#include "report/r.hpp"\n#include "pe/a.hpp"\n',
      "src/report/r.hpp": "",
      "include/tolmark/tolmark.hpp": "",
      "tools/tolmark/main.cpp": '#include "tolmark/tolmark.hpp"\n#include "names.hpp"\n',
      "tools/tolmark/names.hpp": ""},
     True, []),
    # Up a floor, named by file and line with both rooms.
    ({"src/pe/a.hpp": '#include <cstdint>\n\n#include "report/r.hpp"\n',
      "src/report/r.hpp": ""},
     False, ["src/pe/a.hpp:3: src/pe (floor 1) includes src/report (floor 4): report/r.hpp"]),
    # Sideways on one floor: the PE layer and the text helpers know nothing of
    # each other; the longest folder decides the room.
    ({"src/common/t.cpp": '#include "pe/a.hpp"\n',
      "src/pe/a.hpp": "",
      "src/platform/native/n.cpp": '#include "producers/p.hpp"\n',
      "src/producers/p.hpp": ""},
     False, ["src/common/t.cpp:1: src/common includes src/pe, a room on its own floor (1)",
             "src/platform/native/n.cpp:1: src/platform/native includes src/producers"]),
    # Down the floors, yet past what a room may reach: the tool past the
    # public header, the driver into a platform; a file in no room; an
    # include of nothing.
    ({"tools/tolmark/main.cpp": '#include "verify/authenticode.hpp"\n#include "gone.hpp"\n',
      "src/verify/authenticode.hpp": "",
      "src/report/report.cpp": '#include "platform/native/native_platform.hpp"\n',
      "src/platform/native/native_platform.hpp": "",
      "src/attic/old.cpp": ""},
     False, ["tools/tolmark/main.cpp:1: tools/tolmark reaches src/verify",
             "src/report/report.cpp:1: src/report reaches src/platform/native",
             'tools/tolmark/main.cpp:2: "gone.hpp" names no file of the tree',
             "src/attic/old.cpp: stands in no room"]),
]


def main() -> int:
    failed = 0
    for number, (files, passes, expected) in enumerate(CASES, 1):
        with tempfile.TemporaryDirectory() as root:
            for name, text in files.items():
                path = pathlib.Path(root, name)
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(text)
            run = subprocess.run([sys.executable, LINT, root], capture_output=True, text=True)
        problems = []
        if (run.returncode == 0) != passes:
            problems.append(f"exit status {run.returncode}")
        problems += [f"no line starting {e!r}" for e in expected
                     if not any(line.startswith(e) for line in run.stdout.splitlines())]
        if problems:
            failed += 1
            print(f"case {number}: {'; '.join(problems)}\n{run.stdout}{run.stderr}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
