#!/usr/bin/env bash
# Installs what the build and the tests need (Debian 12), builds the Linux
# tool and the Windows DLL, and prints two real reports from each.
set -euo pipefail
cd "$(dirname "$0")/.."

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

packages=(
  build-essential cmake ninja-build pkg-config git python3 clang-format
  man-db less tmux lf bsdutils clang libclang-rt-14-dev
  libssl-dev openssl osslsigncode libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686
  wine wine32:i386 wine64 mono-runtime mono-mcs
)
# The file managers and shells that the tool's previewer and completion
# tests drive; locales' sources for the tests' dates in other locales.
packages+=(vifm ranger mc file zsh fish bash-completion locales)
# The release zip's test, and the Debian packages' build and checks.
packages+=(unzip zip debhelper dpkg-dev fakeroot lintian)
# A time-stamp server's clock set back, for an osslsigncode without -TSA-time.
packages+=(faketime)
# The desktop file managers and their development packages, and what their
# tests run: a display, the accessibility bus, screenshots and clicks; KIO's
# thumbnail worker (kio-extras), which Dolphin's icon view asks.
packages+=(
  nautilus libnautilus-extension-dev dolphin libkf5kio-dev qtbase5-dev kio-extras
  xvfb at-spi2-core python3-pyatspi imagemagick xdotool
)
# The thumbnailer's PNG writer, and the catalogs of the panels' labels.
packages+=(libpng-dev gettext)
missing=()
for p in "${packages[@]}"; do
  [ "$(dpkg-query -W -f '${Status}' "$p" 2>/dev/null)" = 'install ok installed' ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  grep -qx i386 <<<"$(dpkg --print-foreign-architectures)" || as_root dpkg --add-architecture i386
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Only the package steps need root. Run through sudo, the rest runs as the
# user who called it, so that the build tree and the Wine prefix are theirs
# and `bash scripts/test.sh` works for them afterwards.
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  exec runuser -u "$SUDO_USER" -- env -u SUDO_USER bash "$PWD/scripts/setup.sh" "$@"
fi

build=${TOLMARK_BUILD_DIR:-build}
case $build in /*) ;; *) build=$PWD/$build ;; esac

# Real signed images for the parity tests: Debian's signed boot loaders,
# unpacked into the build tree rather than installed.
signed_packages=(shim-signed grub-efi-amd64-signed)
unpacked="$build/debian"
if [ ! -f "$unpacked/.done" ]; then
  mkdir -p "$unpacked/debs"
  if (cd "$unpacked/debs" && apt-get download -q "${signed_packages[@]}" 2>/dev/null); then
    for deb in "$unpacked"/debs/*.deb; do dpkg-deb -x "$deb" "$unpacked/root"; done
    touch "$unpacked/.done"
  else
    echo "warning: could not fetch ${signed_packages[*]}; the parity tests go without them" >&2
  fi
fi

# Debian 12's own osslsigncode (2.5), unpacked beside the installed one: the
# test build signs its fixtures with both, so that a newer installed one
# cannot hide what the older writes (its entries' padding, for one).
bookworm_osslsigncode="$build/debian/osslsigncode"
if [ ! -x "$bookworm_osslsigncode/usr/bin/osslsigncode" ]; then
  version=$(apt-cache madison osslsigncode | awk '$3 ~ /^2\.5/ { print $3; exit }')
  rm -rf "$bookworm_osslsigncode" && mkdir -p "$bookworm_osslsigncode"
  if [ -n "$version" ] &&
    (cd "$bookworm_osslsigncode" && apt-get download -q "osslsigncode=$version" 2>/dev/null); then
    dpkg-deb -x "$bookworm_osslsigncode"/osslsigncode_*.deb "$bookworm_osslsigncode"
  else
    echo "warning: could not fetch osslsigncode 2.5; the fixtures are signed with the installed one alone" >&2
  fi
fi

cmake -S . -B "$build" -G Ninja ${TOLMARK_CMAKE_ARGS:-}
cmake --build "$build"

samples=(
  /usr/lib/i386-linux-gnu/wine/i386-windows/notepad.exe
  /usr/lib/x86_64-linux-gnu/wine/x86_64-windows/kernel32.dll
)
echo
echo "== tolmark (Linux)"
"$build/tolmark" "${samples[@]}"
echo
echo "== tolmark.nbx under Wine"
TOLMARK_BUILD="$build" TOLMARK_WIN32="$build/win32" bash tests/e2e/wine_prefix.sh >/dev/null
WINEPREFIX="$build/wineprefix" WINEARCH=win32 WINEDEBUG=-all \
  wine "$build/win32/nbxhost.exe" "$build/win32/tolmark.nbx" "${samples[@]/#/Z:}"
