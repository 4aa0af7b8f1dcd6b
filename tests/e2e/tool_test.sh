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

# Usage errors.
"$tool" >/dev/null 2>&1; [ $? -eq 2 ] || fail "no file: not a usage error"
"$tool" --bogus "$exe" >/dev/null 2>&1; [ $? -eq 2 ] || fail "unknown option: not a usage error"
"$tool" --help | grep -q -- '--raw' || fail "--help"
echo "tool: all cases passed"
