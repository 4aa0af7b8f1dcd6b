#!/usr/bin/env bash
# The completions made from the option table, in the real shells as a user
# has them: each installed where that shell finds it under ~/.local (zsh with
# the README's one line), each shell started in tmux, a command line typed,
# Tab pressed and the screen read back.
#   completion_test.sh DIR     DIR: tolmark.bash, _tolmark and tolmark.fish
# Exits 77 (skipped) when tmux or one of the shells is missing, after trying
# the shells that are there.
set -euo pipefail
dir=$1
work=$(mktemp -d)
socket="tolmark-completion-$$"
trap 'tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v tmux > /dev/null || { echo "SKIP: no tmux to type into the shells"; exit 77; }
# One session holds the server for the whole test: a server whose last
# session ends exits, and a session started meanwhile finds it gone ("server
# exited unexpectedly"). kill-server on exit ends it.
tmux -L "$socket" new-session -d -s holder 'sleep 3600' ||
  { echo "FAIL: tmux could not start its server" >&2; exit 1; }

# zsh's line for ~/.local is the README's own.
readme="$(dirname "$0")/../../README.md"
zsh_line=$(sed -n 's/^\(fpath=(~\/.local\/share\/zsh\/site-functions $fpath)\) .*# zsh, ~\/.local.*/\1/p' "$readme")
[ -n "$zsh_line" ] || fail "the README gives no fpath line for zsh and ~/.local"
home="$work/home"
mkdir -p "$home/.local/share/bash-completion/completions" "$home/.local/share/zsh/site-functions" \
  "$home/.local/share/fish/vendor_completions.d" "$home/bin" "$home/files"
cp "$dir/tolmark.bash" "$home/.local/share/bash-completion/completions/tolmark"
cp "$dir/_tolmark" "$home/.local/share/zsh/site-functions/_tolmark"
cp "$dir/tolmark.fish" "$home/.local/share/fish/vendor_completions.d/tolmark.fish"
printf '#!/bin/sh\n' > "$home/bin/tolmark" && chmod +x "$home/bin/tolmark"
touch "$home/files/setup.exe"

# The prompt is '> ' in each shell; fish suggests nothing of its own.
start() {  # start SHELL
  local command
  case $1 in
    bash)
      command="bash --norc --noprofile"
      first=". /usr/share/bash-completion/bash_completion; PS1='> '" ;;
    zsh)
      command="zsh -f"
      first="$zsh_line; autoload -U compinit; compinit -u; PS1='> '" ;;
    fish)
      command="fish -C 'set -g fish_greeting; set -g fish_autosuggestion_enabled 0; function fish_prompt; echo -n \"> \"; end'"
      first="true" ;;
  esac
  tmux -L "$socket" new-session -d -x 150 -y 20 -s "$1" \
    "cd '$home/files' && env -i HOME='$home' TERM=xterm LANG=C.UTF-8 PATH='$home/bin:/usr/bin:/bin' $command"
  tmux -L "$socket" send-keys -t "$1" "$first" Enter
  tmux -L "$socket" send-keys -t "$1" "clear" Enter
  wait_bare "$1" || fail "$1: no prompt within 20 s: $(tmux -L "$socket" capture-pane -p -t "$1")"
}
# The last line that starts with the prompt.
line_of() { tmux -L "$socket" capture-pane -p -t "$1" | grep '^>\( \|$\)' | tail -1 | sed 's/ *$//' || true; }
wait_bare() {  # the prompt alone on the screen's last prompt line, within 20 s
  for _ in $(seq 200); do
    [ "$(line_of "$1")" = ">" ] && return 0
    sleep 0.1
  done
  return 1
}
# completed SHELL TYPED: the command line once TYPED has been completed with
# Tab; the line must grow past what was typed within 20 s.
completed() {
  local shown=""
  tmux -L "$socket" send-keys -t "$1" -l "$2"
  tmux -L "$socket" send-keys -t "$1" Tab
  for _ in $(seq 200); do
    sleep 0.1
    shown=$(line_of "$1")
    [ "${#shown}" -gt $((${#2} + 2)) ] && break
  done
  tmux -L "$socket" send-keys -t "$1" C-u
  wait_bare "$1" || tmux -L "$socket" send-keys -t "$1" C-c
  printf '%s\n' "${shown#> }"
}

missing=()
checked=()
for shell in bash zsh fish; do
  if ! command -v "$shell" > /dev/null || { [ "$shell" = bash ] && [ ! -f /usr/share/bash-completion/bash_completion ]; }; then
    missing+=("$shell")
    continue
  fi
  start "$shell"
  # TYPED | the line after Tab (bash and zsh quote a blank with a backslash,
  # fish too)
  while IFS='|' read -r typed expected; do
    got=$(completed "$shell" "$typed")
    # zsh offers an option that takes a value with its '=' (--ca-file=).
    [ "$shell" = zsh ] && [ "$got" = "$expected=" ] && continue
    [ "$got" = "$expected" ] || fail "$shell: '$typed' then Tab gives '$got', not '$expected'"
  done <<'CASES'
tolmark --js|tolmark --json
tolmark --ca-f|tolmark --ca-file
tolmark --sil|tolmark --silent
tolmark --color=al|tolmark --color=always
tolmark --section=Sig|tolmark --section=SignatureInfo
tolmark --section Fix|tolmark --section FixedFileInfo
tolmark --field Time|tolmark --field Time\ interval
tolmark set|tolmark setup.exe
CASES
  tmux -L "$socket" kill-session -t "$shell"
  checked+=("$shell")
done
echo "completions: ${checked[*]:-no shell} complete options, values and names as typed"
if [ ${#missing[@]} -gt 0 ]; then
  echo "SKIP: not installed: ${missing[*]}"
  exit 77
fi
