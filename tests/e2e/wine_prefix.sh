#!/usr/bin/env bash
# Creates the prefix on first use. The runtime and HTML overrides keep the
# first boot from offering any download.
source "$(dirname "$0")/wine_env.sh"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1
  wineserver -w
fi
[ -f "$WINEPREFIX/system.reg" ] || fail "no Wine prefix at $WINEPREFIX"
echo "wine prefix ready: $WINEPREFIX"
