#!/usr/bin/env bash
# The Debian packages as a user gets them: built from a copy of the tree with
# dpkg-buildpackage, checked by lintian, unpacked into a scratch root
# (dpkg -x) and used from there: the tool, its verification module and
# manual, the development files, the desktop modules where the file managers
# load them, and the DLL's release zip beside the packages; then the
# packages' own autopkgtests against the scratch root.
#   package_test.sh SIGNED_ROOT     where the setup unpacked Debian's boot loaders
# Exits 77 (skipped) where the package tools are not installed.
set -euo pipefail
signed_root=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
for tool in dpkg-buildpackage dh lintian; do
  command -v "$tool" > /dev/null || { echo "SKIP: no $tool (debhelper, dpkg-dev, lintian)"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A copy of the tree as it stands, committed or not, without build trees.
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
upstream=${version%-*}
tree="$work/tolmark-$upstream"
mkdir "$tree"
if git -C "$source_dir" rev-parse --git-dir > /dev/null 2>&1; then
  (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
    xargs -0 -I{} sh -c '[ -e "$1" ] && printf "%s\0" "$1" || true' - {} |
    tar --null -T - -cf -) | tar -x -C "$tree"
else
  tar -C "$source_dir" --exclude='./build*' --exclude='./obj-*' -cf - . | tar -x -C "$tree"
fi
(cd "$tree" && dpkg-buildpackage -us -uc -b > "$work/build.log" 2>&1) ||
  fail "dpkg-buildpackage: $(tail -30 "$work/build.log")"
changes="$work/tolmark_${version}_$(dpkg --print-architecture).changes"
[ -f "$changes" ] || fail "no $changes"
lintian --fail-on error,warning "$changes" > "$work/lintian.log" 2>&1 ||
  fail "lintian: $(cat "$work/lintian.log")"
echo "lintian: $(grep -v "root privileges" "$work/lintian.log" | wc -l) tags"

zip="tolmark-$upstream-win32.zip"
[ -f "$work/$zip" ] || fail "no $zip beside the packages"
grep -q " $zip\$" "$changes" || fail "$zip not in the .changes"
listing=$(unzip -l "$work/$zip")
grep -q "tolmark-$upstream-win32/tolmark.nbx" <<<"$listing" || fail "$zip without the DLL"

root="$work/root"
for deb in "$work"/*.deb; do
  case $deb in *-dbgsym_*) continue ;; esac
  dpkg-deb -x "$deb" "$root"
  # No package carries a RUNPATH.
  while IFS= read -r elf; do
    dynamic=$(readelf -d "$elf")
    if grep -q 'R\(UN\)\?PATH' <<<"$dynamic"; then fail "${elf#"$root"}: $(grep PATH <<<"$dynamic")"; fi
  done < <(find "$root" -type f \( -name '*.so*' -o -path '*/bin/*' \))
done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for f in usr/bin/tolmark usr/share/man/man1/tolmark.1.gz usr/include/tolmark/tolmark.h \
         usr/include/tolmark/tolmark.hpp "usr/lib/$multiarch/pkgconfig/tolmark.pc" \
         "usr/lib/$multiarch/cmake/tolmark/tolmarkConfig.cmake" "usr/lib/$multiarch/libtolmark.so" \
         "usr/lib/$multiarch/tolmark/tolmark-verify.so" usr/share/bash-completion/completions/tolmark \
         usr/share/zsh/vendor-completions/_tolmark usr/share/fish/vendor_completions.d/tolmark.fish \
         usr/share/tolmark/lessfilter; do
  [ -e "$root/$f" ] || fail "no package holds /$f"
done
# Each completion in a directory its shell searches as installed, unasked.
searched() {  # searched SHELL DIR: DIR is in SHELL's own list
  local dirs
  case $1 in
    bash) dirs=$(pkg-config --variable=completionsdir bash-completion) ;;
    zsh) dirs=$(zsh -fc 'print -l $fpath') ;;
    fish) dirs=$(HOME="$work" fish -c 'printf "%s\n" $fish_complete_path') ;;
  esac
  grep -qx "$2" <<<"$dirs" || fail "$1 does not search $2 (it searches: $(tr '\n' ' ' <<<"$dirs"))"
}
searched bash /usr/share/bash-completion/completions
searched zsh /usr/share/zsh/vendor-completions
searched fish /usr/share/fish/vendor_completions.d
# The desktop modules where the installed file managers load them.
nautilus_dir=$(pkg-config --variable=extensiondir libnautilus-extension-4)
[ -f "$root$nautilus_dir/tolmark-nautilus.so" ] || fail "no GNOME Files module in $nautilus_dir"
qt_dir=$(QT_SELECT=qt5 qmake -query QT_INSTALL_PLUGINS)/kf5/propertiesdialog
[ -f "$root$qt_dir/tolmark_properties.so" ] || fail "no Dolphin module in $qt_dir"

# The packages' own tests, on the scratch root: the loader pointed at its
# library, the compilers at its headers through pkg-config and CMake.
export PATH="$root/usr/bin:$PATH"
export LD_LIBRARY_PATH="$root/usr/lib/$multiarch"
export MANPATH="$root/usr/share/man:"
export PKG_CONFIG_PATH="$root/usr/lib/$multiarch/pkgconfig"
# The .pc file of a /usr package names /usr itself: the scratch root stands
# in front of its paths.
export PKG_CONFIG_SYSROOT_DIR="$root"
export CMAKE_PREFIX_PATH="$root/usr"
[ "$(command -v tolmark)" = "$root/usr/bin/tolmark" ] || fail "the unpacked tool is not the one on PATH"
mkdir "$work/t1" "$work/t2"
AUTOPKGTEST_TMP="$work/t1" TOLMARK_SIGNED_ROOT="$signed_root" sh "$tree/debian/tests/signed-boot-loaders" ||
  fail "autopkgtest signed-boot-loaders"
AUTOPKGTEST_TMP="$work/t2" sh "$tree/debian/tests/development-files" || fail "autopkgtest development-files"
echo "package: $(cd "$work" && ls ./*.deb | grep -vc dbgsym) packages built, lintian clean, installed and used"
