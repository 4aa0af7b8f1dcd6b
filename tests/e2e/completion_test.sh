#!/usr/bin/env bash
# The completions for bash, zsh and fish, each in its own shell: options,
# option values and file names. zsh completes only in a terminal, so it runs
# in tmux.
set -euo pipefail
dir=$(cd "$(dirname "$0")/../../completions" && pwd)
work=$(mktemp -d)
socket="tolmark-completion-$$"
trap 'tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
touch "$work/setup.exe"

# bash: what the function offers for the words typed so far.
bash_offers() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _tolmark
           printf "%s\n" "${COMPREPLY[@]}"' - "$dir/tolmark.bash" "$@"
}
[ "$(bash_offers tolmark --js)" = "--json" ] || fail "bash: --js"
[ "$(bash_offers tolmark --color=al)" = "--color=always" ] || fail "bash: --color="
[ "$(bash_offers tolmark --field 'Time')" = "Time interval" ] || fail "bash: --field"
[ "$(bash_offers tolmark "$work/set")" = "$work/setup.exe" ] || fail "bash: file names"

if command -v fish > /dev/null; then
  fish_offers() { fish --no-config -c "source $dir/tolmark.fish; complete -C '$1'" | cut -f1; }
  [ "$(fish_offers 'tolmark --js')" = "--json" ] || fail "fish: --js"
  [[ $(fish_offers 'tolmark --section Sig') == SignatureInfo ]] || fail "fish: --section"
  [[ $(fish_offers 'tolmark --color=n') == --color=never ]] || fail "fish: --color="
else
  echo "SKIP: no fish"
fi

if command -v zsh > /dev/null && command -v tmux > /dev/null; then
  # zsh_line TYPED: the command line once TYPED has been completed with Tab
  # (tmux drops the blank after it).
  zsh_line() {
    local shown=""
    tmux -L "$socket" new-session -d -x 120 -y 10 -s zsh \
      "cd '$work' && env -i HOME='$work' TERM=xterm PATH=/usr/bin:/bin zsh -f"
    tmux -L "$socket" send-keys -t zsh "fpath=('$dir' \$fpath); autoload -U compinit; compinit -u; PS1='> '; clear" Enter
    # The prompt alone on its line: compinit is done. Then the line typed,
    # and the completion once the line has grown past what was typed; on a
    # busy machine either may take a while, so each has a deadline, not a
    # fixed wait.
    for _ in $(seq 100); do
      [ "$(tmux -L "$socket" capture-pane -p -t zsh | grep -c '^> *$')" -gt 0 ] && break
      sleep 0.1
    done
    tmux -L "$socket" send-keys -t zsh "$1" Tab
    for _ in $(seq 100); do
      sleep 0.1
      shown=$(tmux -L "$socket" capture-pane -p -t zsh | grep '^> ' | tail -1 || true)
      [ "${#shown}" -gt $((${#1} + 2)) ] && break
    done
    tmux -L "$socket" kill-session -t zsh
    printf '%s\n' "${shown#> }"
  }
  [ "$(zsh_line 'tolmark --js')" = "tolmark --json" ] || fail "zsh: --js gives '$(zsh_line 'tolmark --js')'"
  [ "$(zsh_line 'tolmark --section Sig')" = "tolmark --section SignatureInfo" ] || fail "zsh: --section"
  [ "$(zsh_line 'tolmark set')" = "tolmark setup.exe" ] || fail "zsh: file names"
else
  echo "SKIP: no zsh"
fi
echo "completions: bash, zsh and fish complete options, values and names"
