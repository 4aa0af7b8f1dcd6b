#!/usr/bin/env bash
# The Linux tool as a user runs it: output modes, messages and exit status.
# Output is captured before it is searched: a pipe into `grep -q` under
# pipefail fails whenever grep leaves before the writer has written.
set -uo pipefail
tool=$(realpath "$1")
fixtures=$(realpath "$2")/generated
exe=$fixtures/pe32-i386-exe
signed=$fixtures/sig-plain-32.exe
work=$(mktemp -d)
trap 'chmod -R u+rwx "$work"; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# run ARGS...: the tool's standard output, error and status in $out, $err, $status.
run() {
  "$tool" "$@" > "$work/stdout" 2> "$work/stderr"
  status=$?
  out=$(cat "$work/stdout") err=$(cat "$work/stderr")
}
# As a user without privileges, where the tests run as root: root reads
# every file and directory, whatever their modes.
as_user() {
  if [ "$(id -u)" -eq 0 ]; then setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"; else "$@"; fi
}
chmod 755 "$work"

# --raw is the report exactly, as UTF-8, nothing added.
"$tool" --raw "$exe" > "$work/raw" || fail "--raw exit $?"
printf '\004[EXEHeader]\001\nHeader type:      \002PE\001\nMachine:          \002I386\001\nCharacteristics:  \002Executable ' |
  cmp -s - "$work/raw" || fail "--raw is not the exact report: $(head -c 160 "$work/raw" | od -c)"

# Readable by default.
run "$exe"
[ "$out" = $'[EXEHeader]\nHeader type:      PE\nMachine:          I386\nCharacteristics:  Executable' ] ||
  fail "readable output: $out"

# Exit status as grep's: 0 when some file had a report, 1 when none had, 2
# when something could not be read (with -q, 0 once a report was found).
printf 'just text, long enough to hold a DOS header: %s\n' {1..10} > "$work/note.txt"
mkdir -p "$work/mixed"
cp "$exe" "$fixtures/machine-arm64" "$fixtures/empty" "$work/note.txt" "$work/mixed/"
while read -r want args; do
  # shellcheck disable=SC2086
  run $args
  [ "$status" -eq "$want" ] || fail "tolmark $args: exit $status, not $want ($err)"
done <<EOF
0 $exe
1 $fixtures/empty
1 $work/note.txt
1 $fixtures/machine-arm64
1 $fixtures/empty $work/note.txt
0 $fixtures/empty $exe
0 -r $work/mixed
2 $work/missing.exe
2 $exe $work/missing.exe
2 $fixtures
0 -q $exe $work/missing.exe
1 -q $fixtures/empty
2 -q $work/missing.exe
EOF

# Several files: a missing one is named on stderr and the run goes on.
run "$work/missing.exe" "$exe" "$fixtures/empty"
[[ $err == *"tolmark: $work/missing.exe: No such file or directory"* ]] || fail "stderr: $err"
[[ $out == *$'\n'"======== $exe"$'\n'* ]] || fail "no heading for $exe: $out"
[[ $out == *$'\nMachine:          I386\n'* ]] || fail "the run did not go on"
[ "$(grep -c '(no report)' <<<"$out")" -eq 2 ] || fail "files without a report not marked"
run "$fixtures"
[[ $err == *"Is a directory"* ]] || fail "a directory: $err"

# -v names the reason a file has no report, from its first bytes; without
# it files that are simply not executables pass in silence.
mkfifo "$work/fifo"
while IFS='|' read -r file reason; do
  run "$file"
  [ -z "$err" ] || fail "$file: a message without -v: $err"
  run -v "$file"
  [[ $err == "tolmark: $file: no report: "*"$reason"* ]] || fail "-v $file: $err"
done <<EOF
$fixtures/empty|empty
$fixtures/shorter-than-dos-header|too short for the DOS header
$work/note.txt|no MZ signature
$fixtures/dos-signature-swapped|no MZ signature
$fixtures/e-lfanew-negative|negative
$fixtures/e-lfanew-past-end|no room for the NT headers
$fixtures/pe-signature-high-bytes|no PE, NE or LE signature
$fixtures/machine-arm64|0xAA64 (ARM64)
$work/fifo|not a regular file
EOF

# For a file with a report, -v names what the readers found nothing of.
run "$exe"
[ -z "$err" ] || fail "a message without -v: $err"
run -v "$exe"
[[ $err == "tolmark: $exe: "*" at 0x"* ]] || fail "-v on a report with parts missing: $err"
# A check that looked at no place in particular names none.
[[ $err == *"tolmark: $exe: no CLI header directory"$'\n'* ]] || fail "-v, a reason without a place: $err"

# One run of the readers gives the report and the reasons: each file of a
# tree, with a report or without, is opened once, with -v or without.
if command -v strace > /dev/null; then
  mkdir -p "$work/opens"
  cp "$exe" "$signed" "$fixtures/machine-arm64" "$fixtures/empty" "$work/note.txt" "$work/opens/"
  for v in "" -v; do
    # shellcheck disable=SC2086
    strace -f -e trace=openat,open -o "$work/strace" "$tool" -j1 $v -r "$work/opens" > /dev/null 2>&1 || true
    for f in "$work/opens"/*; do
      [ "$(grep -cF "\"$f\"" "$work/strace")" -eq 1 ] ||
        fail "${v:-without -v}: $f opened $(grep -cF "\"$f\"" "$work/strace") times"
    done
  done
fi

# An unreadable file and an unreadable directory are named, as errors.
mkdir -p "$work/tree/closed" "$work/tree/open"
cp "$exe" "$work/tree/open/a.exe"; cp "$exe" "$work/tree/closed/b.exe"; cp "$exe" "$work/tree/locked.exe"
chmod 000 "$work/tree/closed" "$work/tree/locked.exe"
as_user "$tool" --escape "$work/tree/locked.exe" > "$work/stdout" 2> "$work/stderr"
status=$?
[ $status -eq 2 ] && grep -q "locked.exe: Permission denied" "$work/stderr" || fail "unreadable file: $status $(cat "$work/stderr")"
as_user "$tool" -r --escape "$work/tree" > "$work/stdout" 2> "$work/stderr"
status=$?
[ $status -eq 2 ] || fail "-r over an unreadable directory: exit $status"
grep -q "tree/closed: Permission denied" "$work/stderr" || fail "unreadable directory: $(cat "$work/stderr")"
grep -q "open/a.exe" "$work/stdout" || fail "the walk did not go on"
chmod 755 "$work/tree/closed"; chmod 644 "$work/tree/locked.exe"

# -L meets a link back to a parent once, names it, and goes on.
mkdir -p "$work/loop/sub"
cp "$exe" "$work/loop/sub/a.exe"
ln -s .. "$work/loop/sub/up"
ln -s "$work/loop" "$work/loop/sub/top"
run -rL --escape "$work/loop"
[ "$status" -eq 2 ] || fail "-rL over a loop: exit $status"
[ "$(wc -l <<<"$out")" -eq 1 ] || fail "-rL over a loop printed $(wc -l <<<"$out") lines"
[ "$(grep -c 'directory loop' <<<"$err")" -eq 2 ] || fail "loops: $err"

# -r walks regular files only, directory by directory in byte order, and
# follows links only with -L.
mkdir -p "$work/walk/sub" "$work/elsewhere"
for f in b.exe sub/a.exe B.exe; do cp "$exe" "$work/walk/$f"; done
cp "$exe" "$work/elsewhere/c.exe"
ln -s "$work/elsewhere" "$work/walk/link"
mkfifo "$work/walk/fifo"
run -r --escape "$work/walk"
[ "$(cut -f1 <<<"$out" | sed "s|$work/walk/||" | tr '\n' ' ')" = "B.exe b.exe sub/a.exe " ] ||
  fail "-r found: $out"
run -rL --escape "$work/walk"
[ "$(wc -l <<<"$out")" -eq 4 ] || fail "-rL found $(wc -l <<<"$out") files"

# Odd names: quoted as a shell reads them in headings and messages, escaped
# on --escape lines, exact in JSON, whole through NUL-separated lists.
odd="$work/odd"
mkdir -p "$odd"
names=("new"$'\n'"line.exe" "caf"$'\351'".exe" "two words.exe" "it's.exe" $'tab\there.exe' "plain.exe")
for n in "${names[@]}"; do cp "$exe" "$odd/$n"; done
(cd "$odd" && LANG=C "$tool" "${names[@]}") > "$work/stdout"
grep '^========' "$work/stdout" | sed 's/^======== //' > "$work/headings"
[ "$(wc -l < "$work/headings")" -eq ${#names[@]} ] || fail "headings: $(cat "$work/headings")"
grep -qx "'new'\$'\\\\n''line.exe'" "$work/headings" || fail "newline quoted: $(cat "$work/headings")"
grep -qx "plain.exe" "$work/headings" || fail "a plain name was quoted"
i=0
while IFS= read -r quoted; do
  eval "set -- $quoted"
  [ "$1" = "${names[i]}" ] || fail "heading $quoted does not read back as the name"
  i=$((i + 1))
done < "$work/headings"
(cd "$odd" && LANG=C "$tool" "missing"$'\n'"name") 2> "$work/stderr"
[ "$(cat "$work/stderr")" = "tolmark: 'missing'\$'\\n''name': No such file or directory" ] ||
  fail "message: $(cat "$work/stderr")"
cp "$exe" "$odd/$(printf 'caf\303\251.exe')"
(cd "$odd" && LANG=C.UTF-8 "$tool" "$exe" "$(printf 'caf\303\251.exe')") > "$work/stdout"
grep -qx '======== café.exe' "$work/stdout" || fail "printable UTF-8 quoted in a UTF-8 locale"

(cd "$odd" && "$tool" --escape "${names[@]:0:2}") > "$work/stdout"
[ "$(cut -f1 "$work/stdout")" = $'new\\u000aline.exe\ncaf\\udce9.exe' ] || fail "--escape names: $(cat "$work/stdout")"
# Names of ASCII alone: a backslash doubled, control characters and DEL as
# \u00XX, as the report's own units.
ascii_odd="$work/ascii-odd"
mkdir -p "$ascii_odd"
for n in 'back\slash.exe' $'del\177.exe' $'tab\there.exe'; do cp "$exe" "$ascii_odd/$n"; done
(cd "$ascii_odd" && "$tool" --escape 'back\slash.exe' $'del\177.exe' $'tab\there.exe') > "$work/stdout"
[ "$(cut -f1 "$work/stdout")" = 'back\\slash.exe
del\u007f.exe
tab\u0009here.exe' ] || fail "--escape ASCII names: $(cut -f1 "$work/stdout")"
# The same past the first sixteen bytes, which are tested at once.
long_names=('a-name-longer-than-sixteen\slash.exe' $'another-name-longer-than-16-with-del\177.exe'
  $'sixteen-bytes-ok\001seventeenth.exe')
for n in "${long_names[@]}"; do cp "$exe" "$ascii_odd/$n"; done
(cd "$ascii_odd" && "$tool" --escape "${long_names[@]}") > "$work/stdout"
[ "$(cut -f1 "$work/stdout")" = 'a-name-longer-than-sixteen\\slash.exe
another-name-longer-than-16-with-del\u007f.exe
sixteen-bytes-ok\u0001seventeenth.exe' ] || fail "--escape long ASCII names: $(cut -f1 "$work/stdout")"
# A long name whose one byte past ASCII lies in its last sixteen: UTF-8, not
# bytes, is escaped.
long_utf8=$(printf 'a-name-longer-than-32-bytes-.exe-caf\303\251')
cp "$exe" "$ascii_odd/$long_utf8"
(cd "$ascii_odd" && "$tool" --escape "$long_utf8") > "$work/stdout"
[ "$(cut -f1 "$work/stdout")" = 'a-name-longer-than-32-bytes-.exe-caf\u00e9' ] ||
  fail "--escape long UTF-8 name: $(cut -f1 "$work/stdout")"

find "$odd" -type f -print0 | "$tool" -0 --files-from - --escape > "$work/stdout"
[ "$(wc -l < "$work/stdout")" -eq $((${#names[@]} + 1)) ] || fail "-0 --files-from: $(cat "$work/stdout")"
grep -qv $'\t-$' "$work/stdout" || fail "-0 --files-from: no reports"
grep -q $'\t-$' "$work/stdout" && fail "-0 --files-from lost a name: $(cat "$work/stdout")"

# Libraries are looked for where the tool and the system keep them, never
# in the current directory: files there named as the tool's libraries are
# not loaded.
planted="$work/planted"
mkdir -p "$planted"
for lib in libstdc++.so.6 libgcc_s.so.1 libc.so.6 libtolmark.so.0; do
  printf 'not a library' > "$planted/$lib"
done
(cd "$planted" && "$tool" --version) > /dev/null 2> "$work/stderr" ||
  fail "the tool loads libraries from the current directory: $(cat "$work/stderr")"

# A long list, read a large piece at a time: names that run over the end of
# a piece, lines ended by CR LF, empty lines, and a last name with no line
# feed after it each count once.
python3 - "$exe" "$work/long-list" <<'PY' || fail "long list: not made"
import os, sys
exe, out = sys.argv[1], sys.argv[2]
head, tail = os.path.split(os.path.abspath(exe))
piece = 16 << 10
text = ""
for i in range(4000):
    end = ("\r\n" if i % 3 else "\n") + ("\n" if i % 11 == 0 else "")
    # The name made longer, a "./" at a time, until no piece boundary falls
    # on or next to its line's end: every boundary lies inside a name.
    for extra in range(8):
        line = head + "/" + "./" * (i % 7 + extra) + tail + end
        start = len(text)
        ends = range(start + len(line) - len(end) - 1, start + len(line) + 1)
        if all(at % piece != 0 for at in ends):
            break
    text += line
open(out, "w").write(text[:-1])  # the last name with no line feed after it
PY
"$tool" --escape --files-from "$work/long-list" > "$work/stdout" || fail "long list: status $?"
[ "$(wc -l < "$work/stdout")" -eq 4000 ] || fail "long list: $(wc -l < "$work/stdout") reports"
grep -q $'\t-$' "$work/stdout" && fail "long list: a name lost or cut: $(grep -m1 $'\t-$' "$work/stdout")"

(cd "$odd" && "$tool" --json "${names[@]}") > "$work/json"
python3 - "$work/json" "${names[@]}" <<'PY' || fail "--json names: $(cat "$work/json")"
import base64, json, os, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
for entry, name in zip(doc, sys.argv[2:]):
    want = os.fsencode(name)
    assert os.fsencode(entry["path"]) == want, (entry["path"], want)
    assert ("path_base64" in entry) == (b"\xe9" in want), entry
    if "path_base64" in entry:
        assert base64.b64decode(entry["path_base64"]) == want
PY

# JSON: one document for the run, sections and fields in report order, null
# sections for a file without a report, and locale-free forms beside the
# values: names, numbers and ISO 8601 UTC.
run --json "$exe" "$fixtures/empty" "$fixtures/ver-all-ten-scrambled" "$signed" "$work/missing.exe"
python3 - "$work/stdout" "$exe" <<'PY' || fail "--json: $(head -c 600 "$work/stdout")"
import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
assert isinstance(doc, list) and len(doc) == 5, doc
assert doc[0]["path"] == sys.argv[2]
assert [s["name"] for s in doc[0]["sections"]] == ["EXEHeader"]
assert doc[0]["sections"][0]["fields"][1] == {"label": "Machine", "value": "I386"}
assert doc[0]["sections"][0]["fields"][2] == {"label": "Characteristics", "value": "Executable",
                                              "names": ["Executable"]}
assert doc[1]["sections"] is None and "error" not in doc[1]
names = [f["label"] for f in doc[2]["sections"][1]["fields"]]
assert names[:3] == ["ProductName", "CompanyName", "FileVersion"], names
assert [s["name"] for s in doc[2]["sections"]] == ["EXEHeader", "StringFileInfo", "FixedFileInfo"]
fixed = {s["name"]: s for s in doc[3]["sections"]}["FixedFileInfo"]["fields"]
assert fixed[0]["numbers"] == [1, 2, 3, 4], fixed
interval = {s["name"]: s for s in doc[3]["sections"]}["SignatureInfo"]["fields"][2]
assert interval["not_before"] == "2027-01-17T13:46:42Z" and interval["not_after"] == "2028-01-17T13:46:42Z", interval
assert doc[4]["sections"] is None and doc[4]["error"] == "No such file or directory"
PY

# Dates follow the user's locale, the year always in four digits (in the
# locale's own digits too, fa_IR); JSON's
# ISO forms are the same in every locale.
locales="$work/locales"
mkdir -p "$locales"
for l in en_GB de_DE ja_JP fa_IR; do localedef -i $l -f UTF-8 "$locales/$l.UTF-8" 2>/dev/null; done
while IFS='|' read -r lang want; do
  [ -d "$locales/$lang" ] || [[ $lang == C* || $lang == en_US* ]] || fail "no locale $lang made"
  LOCPATH=$locales LANG=$lang "$tool" --field 'Time interval' "$signed" > "$work/stdout"
  [ "$(sed -n 2p "$work/stdout")" = "Time interval:    $want" ] || fail "$lang: $(cat "$work/stdout")"
  LOCPATH=$locales LANG=$lang "$tool" --json --field 'Time interval' "$signed" > "$work/stdout"
  grep -q '"not_before": "2027-01-17T13:46:42Z", "not_after": "2028-01-17T13:46:42Z"' "$work/stdout" ||
    fail "$lang JSON: $(cat "$work/stdout")"
done <<'EOF'
C|1/17/2027 13:46:42 PM  -  1/17/2028 13:46:42 PM
en_US.UTF-8|1/17/2027 13:46:42 PM  -  1/17/2028 13:46:42 PM
en_GB.UTF-8|17/01/2027 13:46:42  -  17/01/2028 13:46:42
de_DE.UTF-8|17.01.2027 13:46:42  -  17.01.2028 13:46:42
ja_JP.UTF-8|2027年01月17日 13時46分42秒  -  2028年01月17日 13時46分42秒
fa_IR.UTF-8|۲۰۲۷/۰۱/۱۷ ۱۳:۴۶:۴۲  -  ۲۰۲۸/۰۱/۱۷ ۱۳:۴۶:۴۲
EOF
# A locale that is not installed: the readable dates fall back, JSON's times
# are the same, as they come from the certificate's values.
mkdir -p "$work/no-locales"
LOCPATH=$work/no-locales LC_ALL=de_DE.UTF-8 "$tool" --json --field 'Time interval' "$signed" > "$work/stdout"
grep -q '"not_before": "2027-01-17T13:46:42Z", "not_after": "2028-01-17T13:46:42Z"' "$work/stdout" ||
  fail "JSON under a locale that is not installed: $(cat "$work/stdout")"

# Selection and quiet mode.
run --section SignatureInfo,'[FixedFileInfo]' "$signed"
[ "$(grep '^\[' <<<"$out" | tr '\n' ' ')" = "[FixedFileInfo] [SignatureInfo] " ] || fail "--section: $out"
run --field machine,ProductName "$signed"
[ "$out" = $'[EXEHeader]\nMachine:          I386\n\n[StringFileInfo]\nProductName:      Sample' ] || fail "--field: $out"
run --json --section exeheader --field Machine "$signed"
[[ $out == *'"sections": [{"name": "EXEHeader", "fields": [{"label": "Machine", "value": "I386"}]}]'* ]] ||
  fail "--json --section --field: $out"
run -q "$signed" "$exe"
[ -z "$out" ] && [ "$status" -eq 0 ] || fail "-q: $status $out"
run --raw --section EXEHeader "$exe"
[ "$status" -eq 2 ] || fail "--raw --section accepted"

# -j: every mode gives the serial run's output, byte for byte, messages
# included, whatever the number of workers.
for mode in "" --raw "--raw -0" --escape --json "-v --section SignatureInfo"; do
  # shellcheck disable=SC2086
  "$tool" -j1 $mode -r "$fixtures" "$work/missing.exe" "$exe" > "$work/serial" 2> "$work/serial.err"
  serial=$?
  [ -n "$mode" ] ||   for j in 2 16; do
    # shellcheck disable=SC2086
    "$tool" -j$j $mode -r "$fixtures" "$work/missing.exe" "$exe" > "$work/parallel" 2> "$work/parallel.err"
    [ $? -eq $serial ] || fail "-j$j $mode: another exit status"
    cmp -s "$work/serial" "$work/parallel" || fail "-j$j $mode: another output"
    cmp -s "$work/serial.err" "$work/parallel.err" || fail "-j$j $mode: other messages"
  done
done

# A failed write is an error, named; option errors name the program alone.
"$tool" "$exe" > /dev/full 2> "$work/stderr"
status=$?
[ $status -eq 2 ] && grep -qx 'tolmark: write error: No space left on device' "$work/stderr" ||
  fail "a failed write: $status $(cat "$work/stderr")"
"$tool" --bogus "$exe" > /dev/null 2> "$work/stderr"
status=$?
[ $status -eq 2 ] && [[ $(head -1 "$work/stderr") == "tolmark: unrecognized option '--bogus'" ]] ||
  fail "option error: $status $(cat "$work/stderr")"

# Colour only on request or on a terminal, never with NO_COLOR.
run --color=always "$exe"
[[ $out == *$'\033['* ]] || fail "--color=always"
run "$exe"
[[ $out == *$'\033['* ]] && fail "colour into a pipe"
shown=$(NO_COLOR=1 script -qec "$tool $exe" /dev/null)
[[ $shown == *$'\033['* ]] && fail "colour with NO_COLOR"
shown=$(script -qec "$tool $exe" /dev/null)
[[ $shown == *$'\033['* ]] || fail "no colour on a terminal"
run --color=sometimes "$exe"
[ "$status" -eq 2 ] || fail "--color=sometimes accepted"

# Usage errors.
run; [ "$status" -eq 2 ] || fail "no file: not a usage error"
run -j0 "$exe"; [ "$status" -eq 2 ] || fail "-j0 accepted"
run --null "$exe"; [ "$status" -eq 2 ] || fail "--null alone accepted"
run --help; [[ $out == *--raw* ]] || fail "--help"
echo "tool: all cases passed"
