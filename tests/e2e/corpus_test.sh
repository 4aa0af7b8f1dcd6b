#!/usr/bin/env bash
# The tool over every file of Debian's wine and mono packages and the signed
# boot loaders in one process: it ends normally (in the sanitizer build, with
# no leak and no fault reported).
set -uo pipefail
tool=$1 debian=$2
list=$(mktemp)
trap 'rm -f "$list"' EXIT
{
  dpkg-query -W -f '${binary:Package}\n' | grep -E '^(lib)?wine|mono|-cil$' | xargs -r dpkg -L 2>/dev/null
  [ -d "$debian/root" ] && find "$debian/root" -type f
} | while IFS= read -r f; do [ -f "$f" ] && printf '%s\n' "$f"; done > "$list"
"$tool" --escape --files-from "$list" > /dev/null 2>&1
status=$?
[ $status -le 1 ] || { echo "FAIL: exit $status over $(wc -l < "$list") files" >&2; exit 1; }
echo "corpus: $(wc -l < "$list") files, exit $status"
