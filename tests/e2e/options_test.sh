#!/usr/bin/env bash
# The option table against what it feeds and what it must cover: the manual
# documents every option and no other; the names --section and --field know
# are every section and label the fixtures' reports have; and the command
# line's errors, each a message and exit status 2.
#   options_test.sh TOOL FIXTURES
set -euo pipefail
tool=$1 fixtures=$2
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
table="$source_dir/tools/tolmark/options.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

python3 "$table" --check-man "$source_dir/man/tolmark.1" || fail "the manual and the option table differ"
# The manual renders without a warning in the POSIX locale.
LC_ALL=C MANWIDTH=80 man --warnings -l "$source_dir/man/tolmark.1" > /dev/null 2> "$work/man.err"
[ ! -s "$work/man.err" ] || fail "man in the POSIX locale warns: $(cat "$work/man.err")"
"$tool" --help > "$work/help"
for name in $(python3 "$table" --names); do
  grep -q -- "$name" "$work/help" || fail "--help does not show $name"
done

# Every section and label of every fixture's report is a name the table knows.
find "$fixtures" -type f -name '*.exe' -o -type f -path '*/generated/*' | sort > "$work/list"
"$tool" --json --files-from "$work/list" > "$work/all.json" || true
python3 - "$table" "$work/all.json" <<'PY' || fail "the table lacks names the reports use"
import json, runpy, sys
table = runpy.run_path(sys.argv[1], run_name="table")
files = json.load(open(sys.argv[2]))
seen_sections, seen_fields = set(), set()
for f in files:
    for s in f["sections"] or []:
        seen_sections.add(s["name"])
        seen_fields.update(x["label"] for x in s["fields"])
missing = (seen_sections - set(table["SECTIONS"])) | (seen_fields - set(table["FIELDS"]))
print(f"{len(files)} reports: {len(seen_sections)} sections, {len(seen_fields)} labels")
if missing:
    print("not in the table:", sorted(missing), file=sys.stderr)
    sys.exit(1)
PY

exe="$fixtures/generated/pe32-i386-exe"
mkdir "$work/dir"
# ARGUMENTS | what the message must say
while IFS='|' read -r args expected; do
  status=0
  # shellcheck disable=SC2086
  eval "\"\$tool\" $args" > "$work/out" 2> "$work/err" || status=$?
  [ "$status" -eq 2 ] || fail "tolmark $args: exit $status, not 2"
  grep -qF -- "$expected" "$work/err" || fail "tolmark $args: says '$(cat "$work/err")', not '$expected'"
done <<EOF_CASES
--help > /dev/full|write error
--version > /dev/full|write error
"\$exe" > /dev/full|write error
--verify "\$exe" > /dev/full|write error
--verify --json "\$exe" > /dev/full|write error
--files-from "\$work/dir" "\$exe"|a directory, not a file
--files-from "\$work/none" "\$exe"|no such file or directory
-q --json "\$exe"|--quiet and --json choose different outputs
--raw --escape "\$exe"|--raw and --escape choose different outputs
--section Nope "\$exe"|the sections are: EXEHeader, .NET, StringFileInfo, FixedFileInfo, SignatureInfo
--field Machine,Nope "\$exe"|no field 'nope'; the fields are: Header type, Machine
--verify --ca-file "\$work/none.pem" "\$exe"|--ca-file $work/none.pem: no such file or directory
--verify --ca-path "\$exe" "\$exe"|not a directory
EOF_CASES
# What the cases must not catch: an option given twice, names in any case.
"$tool" --json --json --section exeheader,'[SignatureInfo]' --field machine "$exe" > "$work/out" ||
  fail "a repeated output option and names in other cases: exit $?"
grep -q '"Machine"' "$work/out" || fail "--field machine: $(cat "$work/out")"
echo "options: the manual, --help and the names agree with the table; usage errors exit 2"
