#!/usr/bin/env bash
# The previewer recipes of the README, run as they stand (the hooks' source
# directory in place of where they are installed), each in a real terminal:
# less through lesspipe and ~/.lessfilter, lf, vifm, ranger and mc, each in a
# tmux session. The executables carry names the hooks cannot go by.
set -euo pipefail
tool_dir=$(cd "$(dirname "$1")" && pwd) exe=$2
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
for need in tmux lesspipe less lf vifm ranger mc file; do
  command -v "$need" > /dev/null || { echo "SKIP: no $need"; exit 0; }
done
work=$(mktemp -d)
socket="tolmark-test-$$"
# Every program runs inside the tmux server, which ends them as it ends; lf
# runs without its server (-single), so nothing outlives the test.
trap 'tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

home="$work/home"
mkdir -p "$home" "$work/files" "$work/run"
chmod 700 "$work/run"
cp "$exe" "$work/files/app.scr"
cp "$exe" "$work/files/setup"
printf 'a note, not an executable\n' > "$work/files/note.txt"
environment=(env -i HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$work/run"
             PATH="$tool_dir:/usr/bin:/bin" TERM=xterm-256color LANG=C.UTF-8 USER=tolmark-test)
# As a user without privileges, where the tests run as root: ranger shows
# no previews to root.
if [ "$(id -u)" -eq 0 ]; then
  chmod 755 "$work"
  chown -R 65534:65534 "$home" "$work/run"
  environment=(setpriv --reuid=65534 --regid=65534 --clear-groups "${environment[@]}")
fi

# recipe NAME: the README's line for NAME, run as the user would run it.
recipe() {
  local line
  line=$(awk -v name="# $1" '/^<!-- previewer recipes -->/ { on = 1 } on && $0 == name { getline; print; exit }' \
    "$source_dir/README.md")
  [ -n "$line" ] || fail "no recipe for $1 in the README"
  line=${line//\/usr\/local\/share\/tolmark/$source_dir/contrib}
  "${environment[@]}" bash -c "$line" || fail "the $1 recipe failed: $line"
}

# screen NAME COMMAND [KEYS...]: what the terminal shows once COMMAND has
# drawn the report, after the keys are sent.
screen() {
  local name=$1 command=$2 shown=""
  shift 2
  tmux -L "$socket" new-session -d -x 150 -y 30 -s "$name" "cd '$work/files' && ${environment[*]} $command"
  sleep 0.5
  for key in "$@"; do
    tmux -L "$socket" send-keys -t "$name" "$key"
    sleep 0.3
  done
  for _ in $(seq 50); do
    shown=$(tmux -L "$socket" capture-pane -p -t "$name")
    [[ $shown == *Machine:* ]] && break
    sleep 0.1
  done
  tmux -L "$socket" kill-session -t "$name" 2>/dev/null || true
  printf '%s\n' "$shown"
}
shows_report() { grep -q 'Machine:          I386' <<<"$2" || fail "$1 shows: $2"; }

recipe less
for file in app.scr setup; do
  shows_report "less $file" "$(screen "less-${file%%.*}" "LESSOPEN='|lesspipe %s' less $file")"
done
shown=$(screen less-note "LESSOPEN='|lesspipe %s' less note.txt")
grep -q 'a note, not an executable' <<<"$shown" || fail "less on a text file shows: $shown"

recipe lf
shows_report lf "$(screen lf "lf -single")"
recipe vifm
shows_report vifm "$(screen vifm "vifm ." j ":view" Enter)"
recipe ranger
shows_report ranger "$(screen ranger "ranger --selectfile=app.scr")"
recipe mc
shows_report mc "$(screen mc "mc -u ." Down F3)"
echo "previewers: less, lf, vifm, ranger and mc show the report"
