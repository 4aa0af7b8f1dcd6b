#!/usr/bin/env bash
# The modules as `cmake --install` lays them out: each in its file manager's
# directory below the prefix, needing nothing but system libraries (no
# RUNPATH, no libtolmark), showing the file manager its entry points alone;
# and the installed Dolphin plugin, found on its own, still gives the tab.
#   install_test.sh BUILD PROBE FIXTURES NAUTILUS_DIR QT_PLUGIN_DIR
set -uo pipefail
build=$1 probe=$2 fixtures=$3 nautilus_dir=$4 qt_dir=$5
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The desktop directory's own install script: `cmake --install` would also
# write build/install_manifest_desktop.txt, naming this scratch prefix.
manifest=$build/install_manifest_desktop.txt
manifest_before=$(stat -c %Y "$manifest" 2> /dev/null || echo none)
cmake -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_COMPONENT=desktop \
  -P "$build/desktop/cmake_install.cmake" > "$prefix.log" 2>&1 || fail "install: $(cat "$prefix.log")"
rm -f "$prefix.log"
[ "$(stat -c %Y "$manifest" 2> /dev/null || echo none)" = "$manifest_before" ] ||
  fail "the install wrote $manifest"
under() { case $1 in /*) echo "$1" ;; *) echo "$prefix/$1" ;; esac; }
nautilus_module=$(under "$nautilus_dir")/tolmark-nautilus.so
dolphin_module=$(under "$qt_dir")/kf5/propertiesdialog/tolmark_properties.so

check_module() {  # check_module FILE ENTRY...
  local file=$1
  shift
  [ -f "$file" ] || fail "$file not installed"
  ! readelf -d "$file" | grep -q -E 'RUNPATH|RPATH' || fail "$file has a RUNPATH"
  readelf -d "$file" | grep -q 'libtolmark' && fail "$file needs libtolmark"
  ldd "$file" | grep -q 'not found' && fail "$file: $(ldd "$file" | grep 'not found')"
  ldd "$file" | awk '$3 ~ /^\// { print $3 }' | grep -v -E '^/(usr/)?lib' &&
    fail "$file needs a library outside the system"
  local exported
  exported=$(nm -D --defined-only "$file" | awk '$2 ~ /^[TDBVW]$/ { print $3 }' |
    grep -v -E '^(_init|_fini|__bss_start|_edata|_end)$' | sort | tr '\n' ' ')
  [ "$exported" = "$(printf '%s\n' "$@" | sort | tr '\n' ' ')" ] || fail "$file exports: $exported"
}
[ -n "$nautilus_dir" ] && check_module "$nautilus_module" nautilus_module_initialize \
  nautilus_module_list_types nautilus_module_shutdown
if [ -n "$qt_dir" ]; then
  check_module "$dolphin_module" qt_plugin_instance qt_plugin_query_metadata
  check_module "$(under "$qt_dir")/kf5/thumbcreator/tolmark_thumbnail.so" qt_plugin_instance \
    qt_plugin_query_metadata
  exe=$fixtures/signed/sig-plain-32.exe
  mkdir -p "$prefix/runtime" && chmod 700 "$prefix/runtime"
  shown=$(HOME=$prefix XDG_RUNTIME_DIR=$prefix/runtime QT_QPA_PLATFORM=offscreen \
    QT_PLUGIN_PATH=$(under "$qt_dir") timeout 60 "$probe" "$exe" 2> /dev/null)
  grep -q '^tabs: .*Executable$' <<< "$shown" || fail "the installed plugin gave no tab: $shown"
  grep -q '^Signed by: *CN=Example Signer' <<< "$shown" || fail "the installed plugin's tab: $shown"
fi
# What else the desktop needs: the verifier beside the tool's, the
# thumbnail command and its entry, the German catalog.
for f in lib/tolmark/tolmark-desktop-verify.so bin/tolmark-thumbnail \
  share/thumbnailers/tolmark.thumbnailer share/locale/de/LC_MESSAGES/tolmark.mo; do
  found=$(find "$prefix" -path "*/$f" | head -n 1)
  [ -n "$found" ] || fail "$f not installed"
done
grep -q "^Exec=$prefix/bin/tolmark-thumbnail -s %s %i %o$" \
  "$(find "$prefix" -name tolmark.thumbnailer)" 2> /dev/null ||
  grep -q '^Exec=/.*/tolmark-thumbnail -s %s %i %o$' "$(find "$prefix" -name tolmark.thumbnailer)" ||
  fail "the thumbnailer entry runs no command by its full path"
echo "install: the desktop modules stand alone in $prefix"
