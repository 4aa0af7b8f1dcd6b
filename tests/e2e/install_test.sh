#!/usr/bin/env bash
# Installs into a scratch prefix and uses what was installed as a user would:
# the tool, its manual, and the library through pkg-config.
set -euo pipefail
build=$1 exe=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" > /dev/null
libdir=$(dirname "$(find "$prefix" -name tolmark.pc)")/..
for f in bin/tolmark share/man/man1/tolmark.1 include/tolmark/tolmark.hpp share/tolmark/lessfilter; do
  [ -e "$prefix/$f" ] || fail "$f not installed"
done
LD_LIBRARY_PATH="$libdir" "$prefix/bin/tolmark" "$exe" | grep -q '^Machine: *I386$' || fail "installed tool"
man -l "$prefix/share/man/man1/tolmark.1" 2>/dev/null | grep -q -- '--json' || fail "manual"

cat > "$prefix/use.cpp" <<'CPP'
#include <tolmark/tolmark.hpp>
#include <cstdio>
int main(int, char** argv) {
  tolmark::attach();
  const std::u16string report = tolmark::build_report(tolmark::utf16_from_bytes(argv[1]).c_str());
  tolmark::detach();
  std::fputs(tolmark::utf8_from_utf16(report).c_str(), stdout);
  return report.empty();
}
CPP
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046
c++ -std=c++20 "$prefix/use.cpp" -o "$prefix/use" $(pkg-config --cflags --libs tolmark) || fail "pkg-config build"
LD_LIBRARY_PATH="$libdir" "$prefix/use" "$exe" | grep -q 'I386' || fail "library report"
echo "install: tool, manual and library work from $prefix"
