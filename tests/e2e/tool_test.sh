#!/usr/bin/env bash
# The Linux tool as a user runs it: output modes, messages and exit status.
set -uo pipefail
tool=$1
fixtures=$2/generated
exe=$fixtures/pe32-i386-exe
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# --raw is the report exactly, as UTF-8, nothing added.
"$tool" --raw "$exe" > "$work/raw" || fail "--raw exit $?"
printf '\004[EXEHeader]\001\nHeader type:      \002PE\001\nMachine:          \002I386\001\nCharacteristics:  \002Executable ' |
  cmp -s - "$work/raw" || fail "--raw is not the exact report: $(od -c "$work/raw" | head)"

# Readable by default.
out=$("$tool" "$exe") || fail "exit $?"
[ "$out" = $'[EXEHeader]\nHeader type:      PE\nMachine:          I386\nCharacteristics:  Executable' ] ||
  fail "readable output: $out"

# Several files: a missing one is named on stderr and the run goes on.
"$tool" "$work/missing.exe" "$exe" "$fixtures/empty" > "$work/out" 2> "$work/err"
status=$?
[ $status -eq 1 ] || fail "exit $status with files lacking a report"
grep -q "missing.exe: No such file or directory" "$work/err" || fail "stderr: $(cat "$work/err")"
grep -q "^======== $exe\$" "$work/out" || fail "no heading for $exe"
grep -q "^Machine:          I386\$" "$work/out" || fail "the run did not go on"
[ "$(grep -c '(no report)' "$work/out")" -eq 2 ] || fail "files without a report not marked"

# A directory is named too; --null splits raw reports.
"$tool" "$fixtures" 2> "$work/err" >/dev/null && fail "a directory had a report"
grep -q "is a directory" "$work/err" || fail "stderr: $(cat "$work/err")"
"$tool" --raw --null "$exe" "$fixtures/empty" > "$work/nul"
[ "$(tr -cd '\0' < "$work/nul" | wc -c)" -eq 2 ] || fail "--null"
printf '%s\n' "$exe" "$fixtures/empty" | "$tool" --escape --files-from - > "$work/esc"
[ "$(sed -n 2p "$work/esc")" = "-" ] || fail "--files-from - / --escape"

# JSON: one document for the run, sections and fields in report order, null
# sections for a file without a report; it parses whatever the file names.
cp "$fixtures/pe32-i386-exe" "$work/caf$(printf '\351').exe"
"$tool" --json "$exe" "$fixtures/empty" "$fixtures/ver-all-ten-scrambled" "$work"/caf*.exe > "$work/json" 2>/dev/null
python3 - "$work/json" "$exe" <<'PY' || fail "--json: $(head -c 400 "$work/json")"
import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
assert isinstance(doc, list) and len(doc) == 4, doc
assert doc[0]["path"] == sys.argv[2]
assert [s["name"] for s in doc[0]["sections"]] == ["EXEHeader"]
assert doc[0]["sections"][0]["fields"][1] == {"label": "Machine", "value": "I386"}
assert doc[1]["sections"] is None
names = [f["label"] for f in doc[2]["sections"][1]["fields"]]
assert names[:3] == ["ProductName", "CompanyName", "FileVersion"], names
assert [s["name"] for s in doc[2]["sections"]] == ["EXEHeader", "StringFileInfo", "FixedFileInfo"]
assert doc[3]["path"].endswith(".exe") and doc[3]["sections"]
PY

# -r walks regular files only, in name order, and follows links only with -L.
mkdir -p "$work/tree/sub" "$work/elsewhere"
cp "$exe" "$work/tree/b.exe"; cp "$exe" "$work/tree/sub/a.exe"; cp "$exe" "$work/elsewhere/c.exe"
ln -s "$work/elsewhere" "$work/tree/link"
mkfifo "$work/tree/fifo"
"$tool" -r --escape "$work/tree" > "$work/walk" || fail "-r exit $?"
[ "$(wc -l < "$work/walk")" -eq 2 ] || fail "-r found $(wc -l < "$work/walk") files"
"$tool" -rL --escape "$work/tree" > "$work/walk" || fail "-rL exit $?"
[ "$(wc -l < "$work/walk")" -eq 3 ] || fail "-rL found $(wc -l < "$work/walk") files"

# Colour only on request or on a terminal, never with NO_COLOR.
"$tool" --color=always "$exe" | grep -q $'\033\[' || fail "--color=always"
"$tool" "$exe" | grep -q $'\033\[' && fail "colour into a pipe"
NO_COLOR=1 script -qec "$tool $exe" /dev/null | grep -q $'\033\[' && fail "colour with NO_COLOR"
script -qec "$tool $exe" /dev/null | grep -q $'\033\[' || fail "no colour on a terminal"
"$tool" --color=sometimes "$exe" >/dev/null 2>&1; [ $? -eq 2 ] || fail "--color=sometimes accepted"

# Usage errors.
"$tool" >/dev/null 2>&1; [ $? -eq 2 ] || fail "no file: not a usage error"
"$tool" --bogus "$exe" >/dev/null 2>&1; [ $? -eq 2 ] || fail "unknown option: not a usage error"
"$tool" --help | grep -q -- '--raw' || fail "--help"
echo "tool: all cases passed"
