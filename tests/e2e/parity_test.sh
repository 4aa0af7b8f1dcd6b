#!/usr/bin/env bash
# The DLL under Wine and the Linux tool give the same report for every
# generated file and every file that Debian's wine packages install.
source "$(dirname "$0")/wine_env.sh"
: "${TOLMARK_TOOL:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

{
  sed "s|^|$TOLMARK_FIXTURES/header/|" "$TOLMARK_FIXTURES/header/list.txt"
  dpkg-query -W -f '${binary:Package}\n' | grep -E '^(lib)?wine' | xargs -r dpkg -L 2>/dev/null |
    while IFS= read -r f; do [ -f "$f" ] && [ ! -L "$f" ] && printf '%s\n' "$f"; done | sort -u
} > "$work/files.txt"
sed 's|^|Z:|' "$work/files.txt" > "$work/winfiles.txt"

nbxhost --escaped --files-from "$work/winfiles.txt" "$plugin" > "$work/dll.txt" || true
"$TOLMARK_TOOL" --escape --files-from "$work/files.txt" > "$work/native.txt" 2>/dev/null || true

total=$(wc -l < "$work/files.txt")
[ "$(wc -l < "$work/dll.txt")" -eq "$total" ] || fail "the host printed $(wc -l < "$work/dll.txt") of $total lines"
reported=$(grep -vcx -- '-' "$work/dll.txt" || true)
pe=$(grep -c '\\u0004\[EXEHeader\]\\u0001\\u000aHeader type:      \\u0002PE' "$work/dll.txt" || true)
if ! cmp -s "$work/dll.txt" "$work/native.txt"; then
  paste -d '\n' "$work/files.txt" "$work/dll.txt" "$work/native.txt" |
    awk 'NR%3==1{f=$0} NR%3==2{d=$0} NR%3==0 && d!=$0 {print "differs: " f "\n  dll:    " d "\n  native: " $0; if (++n==10) exit}'
  fail "reports differ"
fi
echo "parity: $total files compared, $total identical ($reported with a report, $pe PE images)"
