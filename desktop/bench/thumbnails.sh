#!/usr/bin/env bash
# Thumbnails per second over a corpus of executables, tolmark-thumbnail
# against icoutils (wrestool for the first icon group, icotool for the
# image), and whether both took the same image of the same group.
#   desktop/bench/thumbnails.sh TOLMARK_THUMBNAIL [SIZE] [FILE...]
# Without files, Wine's 32-bit programs and libraries are the corpus.
# icotool writes the image as it is stored (no scaling); tolmark-thumbnail
# also fits it to SIZE, so its figure includes that work.
set -uo pipefail
ours=$1 size=${2:-128}
shift 2 2> /dev/null || shift $#
files=("$@")
[ ${#files[@]} -gt 0 ] || files=(/usr/lib/i386-linux-gnu/wine/i386-windows/*.{exe,dll})
command -v wrestool > /dev/null && command -v icotool > /dev/null ||
  { echo "icoutils is not installed: apt-get install icoutils" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The entry icotool lists that our rule takes: the smallest side >= SIZE,
# else the largest; the deepest among equal sides; the first among equals.
pick() {
  awk -v size="$size" '
    { w = h = b = 0; i = 0
      for (f = 1; f <= NF; ++f) {
        split($f, kv, "=")
        if (kv[1] == "--index") i = kv[2]; if (kv[1] == "--width") w = kv[2]
        if (kv[1] == "--height") h = kv[2]; if (kv[1] == "--bit-depth") b = kv[2]
      }
      s = w > h ? w : h
      if (best == "") { best = i; bs = s; bb = b; bw = w; bh = h; next }
      fits = s >= size; bfits = bs >= size
      if (s == bs) better = b > bb
      else if (fits != bfits) better = fits
      else better = fits ? s < bs : s > bs
      if (better) { best = i; bs = s; bb = b; bw = w; bh = h }
    }
    END { if (best != "") print best, bw "x" bh " " bb "bit" }'
}

with_icon=0 same=0 differ=0
start=$(date +%s.%N)
for f in "${files[@]}"; do
  "$ours" -v -s "$size" "$f" "$work/ours.png" 2>> "$work/ours.log" > /dev/null && with_icon=$((with_icon + 1))
done
ours_s=$(echo "$(date +%s.%N) - $start" | bc)

start=$(date +%s.%N)
theirs_count=0
for f in "${files[@]}"; do
  name=$(wrestool -l -t 14 "$f" 2> /dev/null | head -n 1 | sed -n "s/.*--name='\?\([^ ']*\)'\? .*/\1/p")
  [ -n "$name" ] || continue
  wrestool -x -t 14 --name="$name" "$f" > "$work/group.ico" 2> /dev/null || continue
  chosen=$(icotool -l "$work/group.ico" 2> /dev/null | pick)
  [ -n "$chosen" ] || continue
  icotool -x --index="${chosen%% *}" "$work/group.ico" -o "$work/theirs.png" 2> /dev/null &&
    theirs_count=$((theirs_count + 1))
  echo "$f: ${chosen#* }" >> "$work/theirs.log"
done
theirs_s=$(echo "$(date +%s.%N) - $start" | bc)

while IFS= read -r line; do
  f=${line%: *}
  mine=$(grep -F -x -m1 "$line" "$work/ours.log")
  if [ -n "$mine" ]; then same=$((same + 1)); else
    differ=$((differ + 1)); echo "differs: $line / $(grep -F -m1 "$f:" "$work/ours.log")"; fi
done < "$work/theirs.log"
rate() { echo "scale=1; $1 / $2" | bc; }
echo "files: ${#files[@]}; with an icon: tolmark-thumbnail $with_icon, icoutils $theirs_count"
echo "tolmark-thumbnail: ${ours_s}s, $(rate ${#files[@]} "$ours_s") files/s"
echo "wrestool+icotool:  ${theirs_s}s, $(rate ${#files[@]} "$theirs_s") files/s"
echo "same image chosen: $same; different: $differ"
