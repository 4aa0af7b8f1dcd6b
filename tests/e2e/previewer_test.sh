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
# One session holds the server for the whole test: a server whose last
# session ends exits, and a session started meanwhile finds it gone ("server
# exited unexpectedly"). kill-server on exit ends it.
tmux -L "$socket" new-session -d -s holder 'sleep 3600' ||
  { echo "FAIL: tmux could not start its server" >&2; exit 1; }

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

# Each wait below ends on what the screen shows, never on a fixed delay: a
# program that starts slowly under load still gets its keys only once it
# has drawn itself (keys typed before it sets up its terminal may be
# dropped), and the report is taken only once it is drawn in full. Every
# wait has a deadline, after which the test fails and says what the screen
# showed instead.
deadline_seconds=60

# shown NAME: what the terminal of session NAME shows now.
shown() { tmux -L "$socket" capture-pane -p -t "$1"; }

# wait_for NAME TEXT WHAT [AGAIN]: until session NAME shows TEXT (a fixed
# string), sending the key AGAIN every 8 s while it does not; fails,
# saying WHAT it waited for and what the screen shows, when the program has
# ended or the deadline has passed.
wait_for() {
  local name=$1 text=$2 what=$3 again=${4:-} now asked=0
  local deadline=$((SECONDS + deadline_seconds)) next=$((SECONDS + 8))
  while :; do
    now=$(shown "$name") || fail "$name: its terminal is gone while waiting for $what"
    [[ $now == *"$text"* ]] && return 0
    if [ "$(tmux -L "$socket" display-message -p -t "$name" '#{pane_dead}')" = 1 ]; then
      fail "$name: the program ended before it showed $what ('$text'); its screen: $(shown "$name")"
    fi
    [ "$SECONDS" -lt "$deadline" ] ||
      fail "$name: no $what ('$text') after ${deadline_seconds} s${again:+ and $asked times $again}; the screen shows: $now"
    if [ -n "$again" ] && [ "$SECONDS" -ge "$next" ]; then
      tmux -L "$socket" send-keys -t "$name" "$again"
      asked=$((asked + 1)) next=$((SECONDS + 8))
    fi
    sleep 0.1
  done
}

# screen NAME COMMAND READY EXPECTED [KEYS...]: runs COMMAND in a terminal
# of its own; once it shows READY (when not empty) sends KEYS, then waits
# until the terminal shows EXPECTED (sending $again while it does not, when
# set). The session ends either way.
screen() {
  local name=$1 command=$2 ready=$3 expected=$4
  shift 4
  # The pane stays when its program ends, so that a failure can show its
  # last screen.
  tmux -L "$socket" new-session -d -x 150 -y 30 -s "$name" \
    "cd '$work/files' && ${environment[*]} $command" \; set-option -w -t "$name" remain-on-exit on
  [ -z "$ready" ] || wait_for "$name" "$ready" "drawn screen"
  local key
  for key in "$@"; do tmux -L "$socket" send-keys -t "$name" "$key"; done
  wait_for "$name" "$expected" "report" "${again:-}"
  tmux -L "$socket" kill-session -t "$name" 2>/dev/null || true
}
report='Machine:          I386'

recipe less
for file in app.scr setup; do
  screen "less-${file%%.*}" "LESSOPEN='|lesspipe %s' less $file" "" "$report"
done
screen less-note "LESSOPEN='|lesspipe %s' less note.txt" "" 'a note, not an executable'

recipe lf
screen lf "lf -single" "" "$report"
recipe vifm
# The cursor starts on the first entry; once the list is drawn, j moves it
# to app.scr.
screen vifm "vifm ." "app.scr" "$report" j ":view" Enter
recipe ranger
# ranger 1.9.3 loses a preview whose program writes its output and exits
# between two of its loader's polls (it then adds the output to a buffer it
# never started, the preview's job dies, and the empty preview stays cached):
# a race of its own that load makes likely. So while the report is not
# shown, the test asks again as a user would, with reset (Ctrl-R), which
# empties that cache; what is checked does not change.
again=C-r screen ranger "ranger --selectfile=app.scr" "app.scr" "$report"
recipe mc
screen mc "mc -u ." "app.scr" "$report" Down F3
echo "previewers: less, lf, vifm, ranger and mc show the report"
