# Sourced by the end-to-end tests: a 32-bit Wine prefix of the build's own.
set -euo pipefail
: "${TOLMARK_BUILD:?}" "${TOLMARK_WIN32:?}"
export WINEPREFIX="$TOLMARK_BUILD/wineprefix"
export WINEARCH=win32
export WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
plugin="$TOLMARK_WIN32/tolmark.nbx"
host="$TOLMARK_WIN32/nbxhost.exe"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The host under Wine; Windows paths for the files, as a host would pass them.
nbxhost() { wine "$host" "$@"; }
winpath() { printf 'Z:%s' "$1"; }
