#!/usr/bin/env bash
# The README's flow: `sudo bash scripts/setup.sh`, then the tests as the user
# who called it. The setup is run as sudo runs it (root, with SUDO_USER) into
# a scratch build tree; everything it leaves there, the Wine prefix
# included, must belong to that user, who can then build there and run the
# tests' Wine steps. Needs root, as CI has; the packages are there already.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "SKIP: not root"; exit 77; }
user=nobody
uid=$(id -u "$user")
runuser -u "$user" -- test -r "$source_dir/scripts/setup.sh" ||
  { echo "SKIP: $user cannot read $source_dir"; exit 77; }
build=$(mktemp -d) log=$(mktemp)
stop_wine() {
  runuser -u "$user" -- env WINEPREFIX="$build/wineprefix" wineserver -k 2>/dev/null || true
}
trap 'stop_wine; rm -rf "$build" "$log"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The boot loaders and Debian 12's osslsigncode are fetched once, by the real
# setup; here they are marked there so that the test reaches for no network.
chmod 755 "$build"
mkdir -p "$build/debian/osslsigncode/usr/bin" && touch "$build/debian/.done"
ln -s "$(command -v osslsigncode)" "$build/debian/osslsigncode/usr/bin/osslsigncode"
chown -R "$user" "$build"
SUDO_USER=$user TOLMARK_BUILD_DIR=$build TOLMARK_CMAKE_ARGS="-DTOLMARK_TESTS=OFF" \
  bash "$source_dir/scripts/setup.sh" > "$log" 2>&1 ||
  fail "setup: $(tail -20 "$log")"
grep -q 'Machine:          I386' "$log" || fail "setup printed no report"
[ -f "$build/wineprefix/system.reg" ] || fail "setup made no Wine prefix"
foreign=$(find "$build" "/tmp/.wine-$uid" ! -user "$user" 2>/dev/null || true)
[ -z "$foreign" ] || fail "left to another user: ${foreign:0:400}"
# The user goes on from there.
runuser -u "$user" -- cmake --build "$build" > /dev/null || fail "the user cannot build in the tree"
runuser -u "$user" -- env TOLMARK_BUILD="$build" TOLMARK_WIN32="$build/win32" \
  bash "$source_dir/tests/e2e/wine_prefix.sh" > /dev/null || fail "the user cannot use the Wine prefix"
echo "setup: as sudo runs it, the tree and the Wine prefix belong to the user"
