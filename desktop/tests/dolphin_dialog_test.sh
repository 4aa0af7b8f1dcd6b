#!/usr/bin/env bash
# Dolphin's properties dialog, opened in this process offscreen with our
# plugin on the plugin path, shown, and read back from its visible widgets:
#  - the tab is there exactly for the files Dolphin types as executables,
#    and once filled it shows what panel_probe makes of the same file;
#  - a one-word 64-character signer's name wraps: no sideways scrolling;
#  - with every read of the file slowed, the dialog opens before a single
#    slowed read could have ended, and fills in later;
#  - under LANGUAGE=de the labels are German.
#   dolphin_dialog_test.sh PROBE PANEL_PROBE FIXTURES QT_PLUGINS SCRATCH SLOW_READS VERIFY LOCALES
set -uo pipefail
probe=$1 panel=$2 fixtures=$3 plugins=$4 scratch=$5 slow=$6 verify=$7 locales=$8
here=$(dirname "$0")
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v osslsigncode > /dev/null || { echo "skipped: osslsigncode not installed"; exit 77; }

rm -rf "$scratch" && mkdir -p "$scratch/home" "$scratch/runtime" && chmod 700 "$scratch/runtime"
export HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/runtime XDG_CONFIG_HOME=$scratch/home/.config
export QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH=$plugins LC_ALL=C.UTF-8 TZ=UTC
export TOLMARK_DESKTOP_VERIFY_MODULE=$verify TOLMARK_LOCALE_DIR=$locales
unset DISPLAY DBUS_SESSION_BUS_ADDRESS LANGUAGE
source "$here/cases.sh"
make_cases "$scratch" "$fixtures"

# The files Dolphin types as executables by their content and name.
# A file that is gone is typed by its name.
with_tab=" signed-plain signed-tricky signed-special markup truncated two-bytes missing long-name "

paths=()
for c in "${cases[@]}"; do paths+=("${c#*=}"); done
# One process opens every dialog in turn, as the file manager would; the
# FIFO among them must not stall it.
timeout 120 "$probe" "${paths[@]}" > "$scratch/shown.txt" 2> "$scratch/probe.log" ||
  fail "the dialogs did not all open (exit $?): $(tail -5 "$scratch/probe.log")"

# Times are in the locale's form in the dialog and ISO 8601 from the probe:
# the rows are compared by their labels.
untimed() { sed -E 's/^(Valid (from|until): *).*/\1<time>/'; }
# shown.txt: for each file "== PATH", "tabs: ...", "opened: N ms", then the tab.
for c in "${cases[@]}"; do
  name=${c%%=*} path=${c#*=}
  awk -v head="== $path" '$0 == head { on = 1; next } /^== / { on = 0 } on' "$scratch/shown.txt" \
    > "$scratch/$name.shown"
  tabs=$(head -n 1 "$scratch/$name.shown")
  grep -v -E '^(tabs|opened|scroll): ' "$scratch/$name.shown" | untimed > "$scratch/$name.text"
  [[ $tabs == "tabs: General"* ]] || fail "$name: the dialog did not open as usual: $tabs"
  if [[ $with_tab == *" $name "* ]]; then
    [[ $tabs == *", Executable" ]] || fail "$name: no Executable tab: $tabs"
    ! grep -q '^still reading' "$scratch/$name.shown" || fail "$name: the tab was never filled"
    "$panel" "$path" | untimed > "$scratch/$name.expected"
    if [ "$(cat "$scratch/$name.expected")" = "-" ]; then
      [ ! -s "$scratch/$name.text" ] || fail "$name: groups for a file without a report"
    else
      diff -u "$scratch/$name.expected" "$scratch/$name.text" > "$scratch/$name.diff" ||
        fail "$name: the tab is not the panel:"$'\n'"$(cat "$scratch/$name.diff")"
    fi
  else
    [[ $tabs != *Executable* ]] || fail "$name: an Executable tab for a file not typed so: $tabs"
  fi
done
grep -q '^Description: *<b>tool</b>$' "$scratch/markup.text" ||
  fail "a value taken for markup: $(grep Description "$scratch/markup.text")"
grep -q '^Signed by: *CN=LongUnbroken' "$scratch/long-name.text" || fail "long-name: no signer shown"
grep -q '^scroll: no$' "$scratch/long-name.shown" ||
  fail "long-name: the tab scrolls sideways at the dialog's own size"
grep -E -q '^Valid from: +[^<]' <(grep -v untimed "$scratch/signed-plain.shown") ||
  fail "signed-plain: no validity shown"

# Slowed reads: each pread of the file waits 1.5 s. The dialog must be there
# before one such read could have ended; the tab fills in afterwards.
delay=1500
mkdir -p "$scratch/slow"
cp "$fixtures/signed/sig-plain-32.exe" "$scratch/slow/"
LD_PRELOAD=$slow TOLMARK_SLOW_PREFIX=$scratch/slow/ TOLMARK_SLOW_MS=$delay \
  timeout 300 "$probe" "$scratch/slow/sig-plain-32.exe" > "$scratch/slow.shown" 2>> "$scratch/probe.log" ||
  fail "the slowed dialog did not open (exit $?)"
opened=$(sed -n 's/^opened: \([0-9]*\) ms$/\1/p' "$scratch/slow.shown")
[ -n "$opened" ] && [ "$opened" -lt "$delay" ] ||
  fail "with reads slowed to $delay ms the dialog took ${opened:-?} ms to open"
grep -q '^Product name: *Sample$' "$scratch/slow.shown" || fail "the slowed tab was never filled"

# German: the catalog's words and the locale's dates. The locale is made
# here, as the machine may have none but C.
if command -v localedef > /dev/null && [ -d /usr/share/i18n/locales ]; then
  mkdir -p "$scratch/locale"
  localedef -i de_DE -f UTF-8 "$scratch/locale/de_DE.UTF-8" 2> /dev/null
  # A signer valid until 2069, so that the verdict stays what it is.
  LOCPATH=$scratch/locale LC_ALL=de_DE.UTF-8 LANGUAGE=de timeout 60 "$probe" \
    "$fixtures/verify/v-sha256.exe" > "$scratch/de.shown" 2>> "$scratch/probe.log"
  for word in '^\[Programm\]' '^Produktname: *Sample' '^Signiert von:' \
    '^Signatur: *unverändert — Signierer nicht gegen vertrauenswürdige Stammzertifikate geprüft' \
    '^Gültig ab: *01\.01\.19'; do
    grep -q "$word" "$scratch/de.shown" || fail "German: no $word in:"$'\n'"$(cat "$scratch/de.shown")"
  done
  echo "German: the labels and the date in German"
fi
echo "dolphin dialog: ${#cases[@]} files as the panel says, no sideways scrolling, open in ${opened} ms with reads slowed to ${delay} ms"
