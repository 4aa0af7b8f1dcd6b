#!/usr/bin/env bash
# The DLL under load in one process: sixteen threads at once give the reports
# of a serial run; repeated runs do not grow the process's private memory;
# a pipe passed as a file neither blocks nor reports.
source "$(dirname "$0")/wine_env.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fixtures="$TOLMARK_FIXTURES/generated"
sed "s|^|$(winpath "$fixtures")/|" "$fixtures/list.txt" > "$work/list.txt"

nbxhost --escaped --threads 16 --files-from "$work/list.txt" "$plugin" > /dev/null 2> "$work/threads" || true
grep -q ', 0 reports differ' "$work/threads" || fail "$(cat "$work/threads")"
cat "$work/threads"
# More threads than one wait can take are refused, not run.
rc=0
nbxhost --threads 65 "$plugin" "$(winpath "$fixtures/pe32-i386-exe")" > /dev/null 2>&1 || rc=$?
[ "$rc" -eq 2 ] || fail "--threads 65 gave status $rc"

nbxhost --escaped --repeat "${TOLMARK_REPEAT:-15}" --memory --files-from "$work/list.txt" "$plugin" \
  > /dev/null 2> "$work/memory" || true
read -r first last < <(tr -d '\r' < "$work/memory" |
  sed -n 's/^private bytes: \([0-9]*\) after the first run, \([0-9]*\) after.*/\1 \2/p')
[ -n "${first:-}" ] || fail "no memory figures: $(cat "$work/memory")"
cat "$work/memory"
[ $((last - first)) -le 262144 ] || fail "private memory grew by $((last - first)) bytes"

mkfifo "$work/pipe"
got=$(timeout 60 wine "$host" --escaped --attr 0 "$plugin" "$(winpath "$work/pipe")" || true)
[ "$got" = "-" ] || fail "a pipe gave '$got'"
