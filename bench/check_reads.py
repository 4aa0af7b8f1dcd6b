"""Holds the lower-bound reader to the tool's own reads: every range that the
reader counts as needed (its --ranges output) must be read by the tool too,
as an strace log of the tool's run over the same files shows; the tool's
reads and system calls per file are printed beside the reader's.

    check_reads.py RANGES STRACE_LOG [LIST]

The figures per file count the files of LIST (all of RANGES unless given).

Exits 1 when some needed range is one that the tool never reads: the reader
would then read more than a report needs."""
import re
import sys
from collections import defaultdict

ranges_file, log_file = sys.argv[1], sys.argv[2]

needed = {}
for line in open(ranges_file, encoding="utf-8", errors="surrogateescape"):
    path, _, parts = line.rstrip("\n").partition("\t")
    needed[path] = [tuple(map(int, p.split("+"))) for p in parts.split(",") if p]

call = re.compile(r'^(?:\[pid +\d+\] |\d+ +)?(\w+)\((.*)\) += (-?\d+)')
open_args = re.compile(r'^AT_FDCWD, "((?:[^"\\]|\\.)*)"')
read_args = re.compile(r'^(\d+), .*, (\d+), (\d+)$')
fds = {}
reads = defaultdict(list)
calls = defaultdict(int)
for line in open(log_file, encoding="utf-8", errors="surrogateescape"):
    m = call.match(line)
    if not m:
        continue
    name, args, result = m.group(1), m.group(2), int(m.group(3))
    if name == "openat":
        o = open_args.match(args)
        if o and result >= 0:
            path = o.group(1).encode().decode("unicode_escape")
            fds[result] = path
            calls[path] += 1
    elif name == "pread64":
        r = read_args.match(args)
        if r and int(r.group(1)) in fds and result > 0:
            path = fds[int(r.group(1))]
            reads[path].append((int(r.group(3)), result))
            calls[path] += 1
    elif name in ("close", "newfstatat", "fstat", "read", "lseek") and args.split(",")[0].isdigit():
        fd = int(args.split(",")[0])
        if fd in fds:
            calls[fds[fd]] += 1
            if name == "close":
                del fds[fd]


def covered(spans, offset, length):
    end = offset + length
    for start, size in sorted(spans):
        if start <= offset < start + size:
            offset = start + size
            if offset >= end:
                return True
    return offset >= end


missing = []
for path, parts in needed.items():
    for offset, length in parts:
        if not covered(reads.get(path, []), offset, length):
            missing.append(f"{path}: {offset}+{length}")
counted = list(needed)
if len(sys.argv) > 3:
    counted = [line.rstrip("\n") for line in open(sys.argv[3], encoding="utf-8", errors="surrogateescape")]
files = len(counted)
tool_reads = sum(len(reads.get(p, [])) for p in counted)
tool_bytes = sum(size for p in counted for _, size in reads.get(p, []))
tool_calls = sum(calls.get(p, 0) for p in counted)
need_bytes = sum(length for p in counted for _, length in needed.get(p, []))
print(f"{files} files: the reader needs {need_bytes / files:.0f} bytes a file; the tool reads "
      f"{tool_bytes / files:.0f} bytes in {tool_reads / files:.2f} reads, "
      f"{tool_calls / files:.2f} calls on the file (open, stat, reads, close)")
if missing:
    print(f"over all {len(needed)} files, {len(missing)} needed ranges the tool never reads, e.g.:")
    for m in missing[:10]:
        print("  " + m)
    sys.exit(1)
print(f"over all {len(needed)} files, every range the reader needs is one the tool reads")
