#!/usr/bin/env bash
# The DLL under Wine and the Linux tool give the same report for every
# generated file, every file that Debian's wine and mono packages install and
# Debian's signed boot loaders.
source "$(dirname "$0")/wine_env.sh"
: "${TOLMARK_TOOL:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

{
  sed "s|^|$TOLMARK_FIXTURES/generated/|" "$TOLMARK_FIXTURES/generated/list.txt"
  dpkg-query -W -f '${binary:Package}\n' | grep -E '^(lib)?wine|mono|-cil$' | xargs -r dpkg -L 2>/dev/null |
    while IFS= read -r f; do [ -f "$f" ] && [ ! -L "$f" ] && printf '%s\n' "$f"; done | sort -u
  # Debian's signed boot loaders, unpacked by the setup script.
  [ -d "$TOLMARK_BUILD/debian/root" ] && find "$TOLMARK_BUILD/debian/root" -type f | sort
} > "$work/files.txt"
sed 's|^|Z:|' "$work/files.txt" > "$work/winfiles.txt"

nbxhost --escaped --files-from "$work/winfiles.txt" "$plugin" > "$work/dll.txt" || true
# The tool's lines start with the file's name and a tab.
"$TOLMARK_TOOL" --escape --files-from "$work/files.txt" 2>/dev/null | cut -f2- > "$work/native.txt" || true

total=$(wc -l < "$work/files.txt")
[ "$(wc -l < "$work/dll.txt")" -eq "$total" ] || fail "the host printed $(wc -l < "$work/dll.txt") of $total lines"
reported=$(grep -vcx -- '-' "$work/dll.txt" || true)
pe=$(grep -c '\\u0004\[EXEHeader\]\\u0001\\u000aHeader type:      \\u0002PE' "$work/dll.txt" || true)
net=$(grep -c '\[.NET\]' "$work/dll.txt" || true)
signed=$(grep -c '\[SignatureInfo\]' "$work/dll.txt" || true)
echo "$reported with a report, $pe PE images, $net with a runtime section, $signed signed"
printf 'parity: '
compare "$work/files.txt" "$work/native.txt" "$work/dll.txt" || fail "reports differ"
