#!/usr/bin/env bash
# The executable's icon as its thumbnail, from the command the GNOME
# thumbnailer entry runs and from the creator Dolphin's thumbnail worker
# loads: for Wine's programs (which carry icons of 16 to 256 pixels, DIB and
# PNG) both make the same picture at each size, of the size asked for; a
# file without an icon, a text file and a damaged image make none.
#   thumbnail_test.sh PROBE TOLMARK_THUMBNAIL QT_PLUGINS SCRATCH SHOTS
set -uo pipefail
probe=$1 command=$2 plugins=$3 scratch=$4 shots=$5
fail() { echo "FAIL: $*" >&2; exit 1; }
wine_dir=/usr/lib/i386-linux-gnu/wine/i386-windows
[ -f "$wine_dir/notepad.exe" ] || { echo "skipped: Wine's 32-bit programs are not installed"; exit 77; }
command -v compare > /dev/null || { echo "skipped: imagemagick is not installed"; exit 77; }
rm -rf "$scratch" && mkdir -p "$scratch/files" "$scratch/ours" "$scratch/dolphin" "$scratch/home"
export HOME=$scratch/home QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH=$plugins
unset DISPLAY

files=("$wine_dir/notepad.exe" "$wine_dir/winecfg.exe" "$wine_dir/regedit.exe" "$wine_dir/winefile.exe")
printf 'MZ, and text after.\n' > "$scratch/files/text.exe"
head -c 40000 "$wine_dir/notepad.exe" > "$scratch/files/cut.exe"
cp "$wine_dir/cmd.exe" "$scratch/files/" 2> /dev/null || true
for size in 16 48 128 256; do
  out=$(timeout 60 "$probe" "$size" "$scratch/dolphin" "${files[@]}") || fail "the probe failed"
  for f in "${files[@]}"; do
    name=$(basename "$f" .exe)
    line=$(grep -F "$f " <<< "$out")
    [ "$line" = "$f ${size}x${size}" ] || fail "Dolphin's creator at $size: $line"
    "$command" -s "$size" "$f" "$scratch/ours/$name.png" || fail "$name: no thumbnail at $size"
    [ "$(identify -format '%wx%h' "$scratch/ours/$name.png")" = "${size}x${size}" ] ||
      fail "$name: the command's thumbnail is not ${size}x${size}"
    diff=$(compare -metric AE "$scratch/ours/$name.png" "$scratch/dolphin/$name.png" null: 2>&1)
    [ "$diff" = 0 ] || fail "$name at $size: the creator's picture differs from the command's in $diff pixels"
  done
done
# A picture a person can look at: the icons at 256, 128, 48 and 16.
mkdir -p "$shots"
convert -background '#d8d8d8' "$scratch"/ours/*.png -alpha remove +append "$shots/thumbnails-256.png"

# No icon, text, and an image cut short before its resources.
for f in "$scratch/files/text.exe" "$scratch/files/cut.exe"; do
  ! "$command" -s 128 "$f" "$scratch/none.png" 2> /dev/null || fail "$f: a thumbnail"
  [ ! -e "$scratch/none.png" ] || fail "$f: a file left behind"
done
echo "thumbnails: ${#files[@]} programs at 16 to 256 pixels, the command's and Dolphin's creator's alike"
