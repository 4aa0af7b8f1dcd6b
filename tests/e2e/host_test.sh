#!/usr/bin/env bash
# The DLL in the test host under Wine: generated files, directories, the
# attribute byte, a file locked by another process, and repeated runs.
source "$(dirname "$0")/wine_env.sh"
work=$(mktemp -d)
trap 'touch "$work/release"; wait; rm -rf "$work"' EXIT
fixtures="$TOLMARK_FIXTURES/generated"

echo "== generated files"
sed "s|^|$(winpath "$fixtures")/|" "$fixtures/list.txt" > "$work/list.txt"
nbxhost --escaped --files-from "$work/list.txt" "$plugin" > "$work/got.txt" || true
compare "$fixtures/list.txt" "$fixtures/expected.txt" "$work/got.txt" ||
  fail "reports differ from the expected ones"

exe="$fixtures/pe32-i386-exe"
expected_exe=$(sed -n 1p "$fixtures/expected.txt")

echo "== directories and devices"
got=$(nbxhost --escaped "$plugin" "$(winpath "$fixtures")" "$(winpath /)" "$(winpath /dev/null)" "$(winpath "$work/missing.exe")" || true)
[ "$got" = $'-\n-\n-\n-' ] || fail "directory, root, device or missing file gave a report: $got"

echo "== attribute bytes"
for attr in 10 40 50 30 41 51 ff; do
  got=$(nbxhost --escaped --attr "$attr" "$plugin" "$(winpath "$exe")" || true)
  [ "$got" = "-" ] || fail "attribute 0x$attr let the file through"
done
for attr in 00 01 20 80 a7; do
  got=$(nbxhost --escaped --attr "$attr" "$plugin" "$(winpath "$exe")")
  [ "$got" = "$expected_exe" ] || fail "attribute 0x$attr turned the file away: $got"
done

echo "== exact UTF-16LE bytes"
nbxhost --exact "$plugin" "$(winpath "$exe")" "$(winpath "$fixtures/empty")" > "$work/exact.bin" || true
python3 - "$work/exact.bin" "$expected_exe" <<'PY'
import sys, re
data = open(sys.argv[1], 'rb').read()
text = re.sub(r'\\u([0-9a-f]{4})', lambda m: chr(int(m.group(1), 16)), sys.argv[2]).replace('\\\\', '\\')
want = text.encode('utf-16-le') + b'\0\0' + b'\0\0'   # one report, then a file without one
sys.exit(0 if data == want else f"exact bytes differ: {data!r}")
PY

echo "== a file locked by another process"
cp "$exe" "$work/locked.exe"
wine "$TOLMARK_WIN32/holdfile.exe" "$(winpath "$work/locked.exe")" "$(winpath "$work/release")" > "$work/held" &
for _ in $(seq 200); do grep -q held "$work/held" 2>/dev/null && break; sleep 0.05; done
grep -q held "$work/held" || fail "holdfile did not take the file"
got=$(nbxhost --escaped "$plugin" "$(winpath "$work/locked.exe")" || true)
touch "$work/release"
wait
[ "$got" = "-" ] || fail "a file locked against reading gave a report: $got"
got=$(nbxhost --escaped "$plugin" "$(winpath "$work/locked.exe")")
[ "$got" = "$expected_exe" ] || fail "the released file gave no report"

echo "== repeated runs in one process"
nbxhost --escaped --repeat 50 --files-from "$work/list.txt" "$plugin" > "$work/again.txt" || true
cmp -s "$work/got.txt" "$work/again.txt" || fail "repeated run differs"
