#!/usr/bin/env bash
# The Windows release archive as a user gets it: the DLL stripped, INSTALL.txt
# naming every DLL it imports, the licence, checksums that hold; and the same
# bytes from two packings of the same build, whatever the files' times.
set -euo pipefail
dll=$1 source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
version=$(sed -n 's/^project(tolmark VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
name=tolmark-$version-win32

pack() {
  python3 "$source_dir/packaging/make_release.py" "$2" "$(command -v i686-w64-mingw32-strip)" \
    "$(command -v i686-w64-mingw32-objdump)" "$source_dir/packaging/INSTALL-WINDOWS.txt" \
    "$source_dir/LICENSE" "$version" "$1" > /dev/null
}
cp "$dll" "$work/first.nbx"
pack "$work/a" "$work/first.nbx"
sleep 1.1
cp "$dll" "$work/second.nbx"
touch -d '2030-06-01' "$work/second.nbx"
pack "$work/b" "$work/second.nbx"
cmp "$work/a/$name.zip" "$work/b/$name.zip" || fail "two packings differ"
(cd "$work/a" && sha256sum -c --quiet "$name.zip.sha256") || fail "the archive's checksum"

# Entries made on Unix with their modes, so that unzip gives files a user can
# read and not execute.
modes=$(zipinfo "$work/a/$name.zip" | awk -v d="$name/" 'index($NF, d) == 1 { print $1, $3 }' | sort -u)
[ "$modes" = "-rw-r--r-- unx" ] || fail "the entries' modes and systems: $modes"
mkdir "$work/unpacked"
(cd "$work/unpacked" && unzip -q "$work/a/$name.zip")
dir="$work/unpacked/$name"
[ "$(ls "$dir" | tr '\n' ' ')" = "INSTALL.txt LICENSE.txt SHA256SUMS tolmark.nbx " ] || fail "contents: $(ls "$dir")"
(cd "$dir" && sha256sum -c --quiet SHA256SUMS) || fail "SHA256SUMS"

headers=$(i686-w64-mingw32-objdump -x "$dir/tolmark.nbx")
grep -q '\.debug' <<<"$headers" && fail "the DLL keeps debugging sections"
grep -q 'Time/Date.*1970' <<<"$headers" || fail "the DLL's header carries a time: $(grep Time/Date <<<"$headers")"
[ "$(stat -c %s "$dir/tolmark.nbx")" -lt "$(stat -c %s "$dll")" ] || fail "the DLL is not stripped"
# Each DLL once: a second descriptor for one DLL is a link of two import
# libraries for it.
twice=$(sed -n 's/^\tDLL Name: //p' <<<"$headers" | sort -f | uniq -di)
[ -z "$twice" ] || fail "the import table names more than once: $twice"
imports=$(sed -n 's/^\tDLL Name: //p' <<<"$headers" | sort -fu)
grep -qx 'msvcrt.dll' <<<"$imports" || fail "imports without msvcrt.dll? $imports"
listed=$(tr -d '\r' < "$dir/INSTALL.txt" | sed -n 's/^    \([A-Za-z0-9_]*\.dll\)$/\1/p' | sort -fu)
[ "$listed" = "$imports" ] || fail "INSTALL.txt lists '$listed', the DLL imports '$imports'"
grep -q $'\r$' "$dir/INSTALL.txt" || fail "INSTALL.txt without Windows line ends"
cmp -s <(tr -d '\r' < "$dir/LICENSE.txt") "$source_dir/LICENSE" || fail "LICENSE.txt"
echo "release: $name.zip stripped, listed, checksummed and reproducible"
