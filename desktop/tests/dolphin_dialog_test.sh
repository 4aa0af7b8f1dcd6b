#!/usr/bin/env bash
# Dolphin's properties dialog, opened in this process offscreen with our
# plugin on the plugin path: the report's tab is there exactly for the files
# that have a report, and its text is the tool's text for the same file.
#   dolphin_dialog_test.sh PROBE TOOL FIXTURES QT_PLUGINS SCRATCH
set -uo pipefail
probe=$1 tool=$2 fixtures=$3 plugins=$4 scratch=$5
here=$(dirname "$0")
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$scratch" && mkdir -p "$scratch/home" "$scratch/runtime" && chmod 700 "$scratch/runtime"
export HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/runtime XDG_CONFIG_HOME=$scratch/home/.config
export QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH=$plugins LC_ALL=C.UTF-8
unset DISPLAY DBUS_SESSION_BUS_ADDRESS
source "$here/cases.sh"
make_cases "$scratch" "$fixtures"

paths=()
for c in "${cases[@]}"; do paths+=("${c#*=}"); done
# One process opens every dialog in turn, as the file manager would; the
# FIFO among them must not stall it.
timeout 60 "$probe" "${paths[@]}" > "$scratch/shown.txt" 2> "$scratch/probe.log" ||
  fail "the dialogs did not all open (exit $?): $(tail -5 "$scratch/probe.log")"

# shown.txt: for each file "== PATH", "tabs: ...", then the tab's text.
for c in "${cases[@]}"; do
  name=${c%%=*} path=${c#*=}
  awk -v head="== $path" '$0 == head { on = 1; next } /^== / { on = 0 } on' "$scratch/shown.txt" \
    > "$scratch/$name.shown"
  tabs=$(head -n 1 "$scratch/$name.shown")
  tail -n +2 "$scratch/$name.shown" > "$scratch/$name.text"
  "$tool" "$path" > "$scratch/$name.tool" 2> /dev/null
  [[ $tabs == "tabs: General"* ]] || fail "$name: the dialog did not open as usual: $tabs"
  if [ -s "$scratch/$name.tool" ]; then
    [[ $tabs == *", Executable" ]] || fail "$name: no report tab: $tabs"
  else
    [[ $tabs != *Executable* ]] || fail "$name: a report tab for a file without a report: $tabs"
  fi
  diff -u "$scratch/$name.tool" "$scratch/$name.text" > "$scratch/$name.diff" ||
    fail "$name: the tab's text is not the tool's:"$'\n'"$(cat "$scratch/$name.diff")"
done
grep -q '^FileDescription: *<b>tool</b>$' "$scratch/markup.text" ||
  fail "a value taken for markup: $(grep FileDescription "$scratch/markup.text")"
echo "dolphin dialog: ${#cases[@]} files, the tab and its text as the tool's"
