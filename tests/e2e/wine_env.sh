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

# compare NAMES WANT GOT: line by line, the reports in GOT must equal those in
# WANT, except for the files of wine_differences.txt, which must differ. Files
# are matched by their base names. Prints each mismatch; fails if there is any.
differences="$(dirname "${BASH_SOURCE[0]}")/wine_differences.txt"
compare() {
  awk -F'\t' -v names="$1" -v want="$2" -v got="$3" '
    FILENAME == ARGV[1] && !/^#/ && NF >= 2 { known[$1] = $2; next }
    FILENAME == ARGV[1] { next }
    {
      name = $0; sub(/.*\//, "", name)
      getline w < want; getline g < got
      if (name in known) {
        if (w == g) { print "known difference no longer differs: " name; bad++ }
        else seen++
      } else if (w != g) {
        if (++bad <= 10) print "differs: " $0 "\n  want: " w "\n  got:  " g
      }
      total++
    }
    END {
      printf "%d files compared, %d identical, %d known platform differences\n", total, total - bad - seen, seen
      exit bad > 0
    }' "$differences" "$1"
}
