#!/usr/bin/env bash
# Thumbnails per second over a corpus of executables, tolmark-thumbnail
# against icoutils (wrestool for the first icon group, icotool for the
# image) and against Debian's icoextract thumbnailer (package icoextract,
# with python3-pil; not installed by the set-up), and whether each took the
# same image as ours.
#   desktop/bench/thumbnails.sh TOLMARK_THUMBNAIL [SIZE] [FILE...]
# Without files, the corpus is Wine's 32- and 64-bit programs and
# libraries, Mono's assemblies and the files under build/debian.
# icotool writes the image as it is stored (no scaling); tolmark-thumbnail
# also fits it to SIZE, so its figure includes that work, as does
# icoextract's, which writes 128 or 256 pixels (the cache's two sizes).
set -uo pipefail
ours=$1 size=${2:-128}
shift 2 2> /dev/null || shift $#
files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  mapfile -t files < <(find /usr/lib/i386-linux-gnu/wine /usr/lib/x86_64-linux-gnu/wine \
    /usr/lib/mono "$(dirname "$0")/../../build/debian" -type f \
    \( -iname '*.exe' -o -iname '*.dll' \) 2> /dev/null | sort)
fi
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

# icoextract: its debug log names the size it took ("Resizing icon from
# WxH"; without that line the image was written as it was stored, at the
# output's size). It does not log the depth: where the group holds several
# images of that size, the one taken is not known, and only the size is
# compared.
ico_py=/usr/bin/python3
ico_run='import sys; from icoextract.scripts.thumbnailer import main; sys.argv[0] = "exe-thumbnailer"; main()'
ico_count=0 ico_same=0 ico_differ=0 ico_s=
if "$ico_py" -c 'import icoextract.scripts.thumbnailer, PIL' 2> /dev/null; then
  start=$(date +%s.%N)
  for f in "${files[@]}"; do
    rm -f "$work/ico.png"
    "$ico_py" -c "$ico_run" -v -s "$size" "$f" "$work/ico.png" 2> "$work/ico.err" > /dev/null
    [ -s "$work/ico.png" ] || continue
    ico_count=$((ico_count + 1))
    from=$(sed -n 's/.*Resizing icon from \([0-9]*x[0-9]*\) .*/\1/p' "$work/ico.err" | head -n 1)
    echo "$f: ${from:-as stored}" >> "$work/ico.log"
  done
  ico_s=$(echo "$(date +%s.%N) - $start" | bc)
  while IFS= read -r line; do
    f=${line%: *} theirs=${line##*: }
    mine=$(grep -F -m1 "$f: " "$work/ours.log" | sed 's/.*: \([0-9]*x[0-9]*\) .*/\1/')
    if [ "$theirs" = "as stored" ] || [ "$mine" = "$theirs" ]; then ico_same=$((ico_same + 1)); else
      ico_differ=$((ico_differ + 1)); echo "icoextract differs: $f: $theirs / ours ${mine:-none}"; fi
  done < "$work/ico.log"
else
  echo "icoextract's thumbnailer is not installed: apt-get install icoextract python3-pil" >&2
fi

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
if [ -n "$ico_s" ]; then
  echo "icoextract:        ${ico_s}s, $(rate ${#files[@]} "$ico_s") files/s; with an icon $ico_count"
  echo "same size chosen as icoextract: $ico_same; different: $ico_differ"
fi
per() { echo "scale=2; 1000 * $1 / $2" | bc; }
echo "ms per file: tolmark-thumbnail $(per "$ours_s" ${#files[@]}), wrestool+icotool $(per "$theirs_s" ${#files[@]})${ico_s:+, icoextract $(per "$ico_s" ${#files[@]})}"
