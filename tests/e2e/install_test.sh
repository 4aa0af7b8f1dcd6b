#!/usr/bin/env bash
# Installs as a user would, under the default prefix (through DESTDIR) and
# under a prefix of its own, and uses what was installed in a clean
# environment (no LD_LIBRARY_PATH): the tool, its manual and completions, the
# library from C++ and C through pkg-config, and from Python through ctypes
# with the README's own example.
set -euo pipefail
build=$1 exe=$2
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
clean() { env -i PATH=/usr/bin:/bin HOME="$scratch" "$@"; }

awk '/^<!-- python example -->/ { on = 1; next } on && /^```python/ { code = 1; next }
     code && /^```/ { exit } code { print }' "$source_dir/README.md" > "$scratch/example.py"
[ -s "$scratch/example.py" ] || fail "no Python example in the README"

cat > "$scratch/use.cpp" <<'CPP'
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
cat > "$scratch/use.c" <<'C'
#include <stdio.h>
#include <tolmark/tolmark.h>
int main(int argc, char** argv) {
  (void)argc;
  tolmark_attach();
  tolmark_report* report = tolmark_report_open(argv[1]);
  if (!report) return 1;
  for (size_t s = 0; s < tolmark_section_count(report); ++s)
    for (size_t f = 0; f < tolmark_field_count(report, s); ++f)
      printf("%s/%s=%s\n", tolmark_section_name(report, s), tolmark_field_label(report, s, f),
             tolmark_field_value(report, s, f));
  if (tolmark_section_name(report, 99) || tolmark_field_label(report, 0, 99)) return 2;
  tolmark_report_free(report);
  tolmark_detach();
  return tolmark_report_open("/nonexistent") != NULL;
}
C

# check PREFIX: what was installed under PREFIX works from there.
check() {
  local prefix=$1
  for f in bin/tolmark share/man/man1/tolmark.1 include/tolmark/tolmark.hpp include/tolmark/tolmark.h \
           share/tolmark/lessfilter share/tolmark/lf-preview share/tolmark/tolmark-preview \
           share/bash-completion/completions/tolmark share/zsh/site-functions/_tolmark \
           share/fish/vendor_completions.d/tolmark.fish; do
    [ -e "$prefix/$f" ] || fail "$f not installed under $prefix"
  done
  local pc
  pc=$(find "$prefix" -name tolmark.pc)
  [ -n "$pc" ] || fail "no tolmark.pc under $prefix"
  ldd "$prefix/bin/tolmark" > "$scratch/ldd"
  grep -q "libtolmark.so.0 => $prefix/" "$scratch/ldd" || fail "the tool's library: $(cat "$scratch/ldd")"
  clean "$prefix/bin/tolmark" "$exe" > "$scratch/out" || fail "installed tool: exit $?"
  grep -q '^Machine: *I386$' "$scratch/out" || fail "installed tool: $(cat "$scratch/out")"
  # --verify loads its module from the installed tree; a plain run never
  # loads libcrypto.
  ! grep -q libcrypto "$scratch/ldd" || fail "the tool loads libcrypto when it starts"
  local rc=0
  clean "$prefix/bin/tolmark" --verify "$exe" > "$scratch/out" 2>&1 || rc=$?
  [ "$rc" -eq 3 ] || fail "installed --verify: exit $rc: $(cat "$scratch/out")"
  grep -q '^Status: *unsigned' "$scratch/out" || fail "installed --verify: $(cat "$scratch/out")"
  man -l "$prefix/share/man/man1/tolmark.1" > "$scratch/man" 2>/dev/null
  for heading in "EXIT STATUS" ENVIRONMENT FILES "SEE ALSO" --json; do
    grep -q -- "$heading" "$scratch/man" || fail "manual without $heading"
  done

  local flags
  flags=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs tolmark)
  # shellcheck disable=SC2086
  c++ -std=c++20 "$scratch/use.cpp" -o "$scratch/use" $flags || fail "pkg-config build (C++)"
  clean "$scratch/use" "$exe" > "$scratch/out" || fail "C++ program: exit $?"
  grep -q 'I386' "$scratch/out" || fail "C++ program: $(cat "$scratch/out")"
  # shellcheck disable=SC2086
  cc -std=c99 -Wall -Werror "$scratch/use.c" -o "$scratch/usec" $flags || fail "pkg-config build (C)"
  clean "$scratch/usec" "$exe" > "$scratch/out" || fail "C program: exit $?"
  grep -qx 'EXEHeader/Machine=I386' "$scratch/out" || fail "C program: $(cat "$scratch/out")"

  # The CMake package configuration, for a project that says find_package.
  mkdir -p "$scratch/cmake-use"
  cp "$scratch/use.c" "$scratch/cmake-use/use.c"
  printf '%s\n' 'cmake_minimum_required(VERSION 3.25)' 'project(use C)' \
    'find_package(tolmark 0.1 REQUIRED)' 'add_executable(use use.c)' \
    'target_link_libraries(use PRIVATE tolmark::tolmark)' > "$scratch/cmake-use/CMakeLists.txt"
  cmake -S "$scratch/cmake-use" -B "$scratch/cmake-use/build" -DCMAKE_PREFIX_PATH="$prefix" \
    > "$scratch/cmake.log" 2>&1 && cmake --build "$scratch/cmake-use/build" >> "$scratch/cmake.log" 2>&1 ||
    fail "find_package(tolmark) under $prefix: $(tail -5 "$scratch/cmake.log")"
  clean "$scratch/cmake-use/build/use" "$exe" > "$scratch/out" || fail "CMake-built program: exit $?"
  grep -qx 'EXEHeader/Machine=I386' "$scratch/out" || fail "CMake-built program: $(cat "$scratch/out")"
  rm -rf "$scratch/cmake-use"

  # The README's example, the loader pointed at a prefix it does not search.
  clean LD_LIBRARY_PATH="$(dirname "$(dirname "$pc")")" python3 "$scratch/example.py" "$exe" > "$scratch/out" ||
    fail "the README's Python example: exit $?"
  grep -q "EXEHeader: Machine = I386" "$scratch/out" || fail "the README's Python example: $(cat "$scratch/out")"
}

DESTDIR="$scratch/root" cmake --install "$build" > /dev/null
check "$scratch/root/usr/local"
# The desktop modules, under the default prefix, go where each file manager
# loads them (the directories its own packages name), not below /usr/local.
if [ -e "$build/desktop/nautilus-extensions/tolmark-nautilus.so" ]; then
  loaded=$(pkg-config --variable=extensiondir libnautilus-extension-4)
  [ -f "$scratch/root$loaded/tolmark-nautilus.so" ] || fail "the GNOME Files module is not in $loaded"
fi
if [ -e "$build/desktop/qt-plugins/kf5/propertiesdialog/tolmark_properties.so" ]; then
  loaded=$(QT_SELECT=qt5 qmake -query QT_INSTALL_PLUGINS)
  [ -f "$scratch/root$loaded/kf5/propertiesdialog/tolmark_properties.so" ] ||
    fail "the Dolphin module is not in $loaded/kf5/propertiesdialog"
fi
cmake --install "$build" --prefix "$scratch/elsewhere" > /dev/null
check "$scratch/elsewhere"
# The tree still works once moved.
mv "$scratch/elsewhere" "$scratch/moved"
clean "$scratch/moved/bin/tolmark" "$exe" > /dev/null || fail "a moved tree"
echo "install: tool, manual, completions and library work from the default prefix and another"
