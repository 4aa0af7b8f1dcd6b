#!/usr/bin/env bash
# The previewer hooks in real terminals: less through lesspipe and
# ~/.lessfilter, and lf with its previewer, each in a tmux session.
set -euo pipefail
tool_dir=$(dirname "$1") exe=$2
for need in tmux lf lesspipe less; do
  command -v "$need" > /dev/null || { echo "SKIP: no $need"; exit 0; }
done
work=$(mktemp -d)
socket="tolmark-test-$$"
trap 'tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

home="$work/home"
mkdir -p "$home/.config/lf" "$work/files"
cp "$exe" "$work/files/app.exe"
install -m 755 "$source_dir/contrib/lessfilter" "$home/.lessfilter"
install -m 755 "$source_dir/contrib/lf-preview" "$home/.config/lf/preview"
echo "set previewer $home/.config/lf/preview" > "$home/.config/lf/lfrc"
environment=(env -i HOME="$home" XDG_CONFIG_HOME="$home/.config" PATH="$tool_dir:/usr/bin:/bin"
             TERM=xterm-256color LANG=C.UTF-8)

# screen NAME COMMAND: what the terminal shows once COMMAND has drawn.
screen() {
  tmux -L "$socket" new-session -d -x 150 -y 30 -s "$1" "$2"
  for _ in $(seq 50); do
    sleep 0.1
    tmux -L "$socket" capture-pane -p -t "$1" | grep -q 'Machine:' && break
  done
  tmux -L "$socket" capture-pane -p -t "$1"
}

shown=$(screen less "cd '$work/files' && ${environment[*]} LESSOPEN='|lesspipe %s' less app.exe")
grep -q '^Machine:          I386' <<<"$shown" || fail "less shows: $shown"
shown=$(screen lf "cd '$work/files' && ${environment[*]} lf")
grep -q 'Machine:          I386' <<<"$shown" || fail "lf shows: $shown"
echo "previewers: less and lf show the report"
