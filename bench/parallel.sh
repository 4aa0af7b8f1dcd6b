#!/usr/bin/env bash
# The tool over many files on every core, and JSON against --raw, side by
# side in one run:
#   bash bench/parallel.sh [BUILD] [FILES]
# A tree of FILES (default 20000) hard links to the PE files of Debian's wine
# and mono packages, 200 to a directory, walked with -r: -j1 (serial), -j2,
# the default (one job per processor) and `find | xargs -P` with as many
# processes, each output compared with the serial one; peak memory at -j1, -j4
# and the default over the tree and over the tree listed twice; then --json,
# --raw and --escape at -j1 over the same tree. Medians of five runs.
# Fails when a run fails or an output differs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
count=${2:-20000}
tool="$build/tolmark"
cores=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --build "$build" --target tolmark > /dev/null

dpkg-query -W -f '${binary:Package}\n' | grep -E '^(lib)?wine|mono|-cil$' | xargs -r dpkg -L 2>/dev/null |
  while IFS= read -r f; do
    if [ -f "$f" ] && [ ! -L "$f" ] && [ "$(head -c 2 "$f" 2>/dev/null | tr -d '\0')" = MZ ]; then
      printf '%s\n' "$f"
    fi
  done | sort -u > "$work/corpus"
sources=$(wc -l < "$work/corpus")
[ "$sources" -gt 0 ] || { echo "FAIL: no PE files to build the tree from" >&2; exit 1; }
tree="$work/tree"
mkdir -p "$tree"
# Hard links on the same file system, copies where links cannot be made.
i=0
while [ $i -lt "$count" ]; do
  while IFS= read -r f && [ $i -lt "$count" ]; do
    d="$tree/d$((i / 200))"
    [ -d "$d" ] || mkdir "$d"
    ln "$f" "$d/f$i.exe" 2>/dev/null || cp "$f" "$d/f$i.exe"
    i=$((i + 1))
  done < "$work/corpus"
done
find "$tree" -type f | sort > "$work/list"
cat "$work/list" "$work/list" > "$work/list2"
xargs -d '\n' cat < "$work/list" > /dev/null  # a warm page cache for every run alike

now() { date +%s.%N; }
# median SECONDS of five runs of a command, whose output goes to $work/out
median() {
  local t=()
  for _ in 1 2 3 4 5; do
    local start end status=0
    start=$(now)
    "$@" > "$work/out" 2> "$work/err" || status=$?
    end=$(now)
    [ $status -le 1 ] || { echo "FAIL: exit $status: $* $(head -c 300 "$work/err")" >&2; exit 1; }
    t+=("$(echo "$end - $start" | bc -l)")
  done
  printf '%s\n' "${t[@]}" | sort -g | sed -n 3p
}
same() { cmp -s "$work/serial" "$work/out" || { echo "FAIL: $1 differs from the serial output" >&2; exit 1; }; }
peak() { /usr/bin/time -f %M "$@" 2>&1 > /dev/null | tail -1; }

echo "tree: $count files in $((count / 200)) directories from $sources PE files; $cores processors"
serial=$(median "$tool" -j1 -r --escape "$tree")
cp "$work/out" "$work/serial"
printf '%-40s %9s %11s %9s\n' run seconds files/s speed-up
row() { printf '%-40s %9.3f %11.0f %8.2fx\n' "$1" "$2" "$(echo "$count / $2" | bc -l)" "$(echo "$serial / $2" | bc -l)"; }
row "tolmark -j1 -r --escape" "$serial"
t=$(median "$tool" -j2 -r --escape "$tree"); same "-j2"; row "tolmark -j2 -r --escape" "$t"; j2=$t
xp2=$(median sh -c "xargs -d '\n' -P2 -n 500 '$tool' --escape < '$work/list'")
# Processes that share an output cut each other's lines where their buffers
# end: count the lines that are not the serial run's.
broken() { sort "$work/out" | comm -13 <(sort "$work/serial") - | wc -l; }
xp2_broken=$(broken)
row "xargs -P2 -n 500 tolmark --escape" "$xp2"
t=$(median "$tool" -r --escape "$tree"); same "the default -j"; row "tolmark -r --escape (-j$cores)" "$t"; jn=$t
xpn=$(median sh -c "xargs -d '\n' -P$cores -n 500 '$tool' --escape < '$work/list'")
row "xargs -P$cores -n 500 tolmark --escape" "$xpn"
xpn_broken=$(broken)
echo "lines of xargs -P's output that are not the serial run's: -P2 $xp2_broken, -P$cores $xpn_broken"
for mode in --raw --json "" "-v"; do
  "$tool" -j1 -r $mode "$tree" > "$work/serial" 2>/dev/null || true
  "$tool" -r $mode "$tree" > "$work/out" 2>/dev/null || true
  same "-j$cores ${mode:-(readable)}"
done
echo "every mode: the output of -j$cores is the serial one, byte for byte"
printf 'peak memory (KiB): -j1 %s, -j4 %s, -j%s %s; files listed twice: -j1 %s, -j%s %s\n' \
  "$(peak "$tool" -j1 --escape --files-from "$work/list")" "$(peak "$tool" -j4 --escape --files-from "$work/list")" \
  "$cores" "$(peak "$tool" --escape --files-from "$work/list")" \
  "$(peak "$tool" -j1 --escape --files-from "$work/list2")" "$cores" "$(peak "$tool" --escape --files-from "$work/list2")"

# Output costs processor time more than it costs wall time on a loaded
# machine: the modes are compared by user and system time, medians of five.
cpu() {
  local t=()
  for _ in 1 2 3 4 5; do
    /usr/bin/time -f '%U %S' -o "$work/time" "$@" > "$work/out" 2> /dev/null || [ $? -le 1 ] ||
      { echo "FAIL: $*" >&2; exit 1; }
    t+=("$(awk '{ print $1 + $2 }' "$work/time")")
  done
  printf '%s\n' "${t[@]}" | sort -g | sed -n 3p
}
# The tree five times over, so that the timer's hundredths weigh little.
for _ in 1 2 3 4 5; do cat "$work/list"; done > "$work/list5"
json=$(cpu "$tool" -j1 --json --files-from "$work/list5")
python3 -c "import json,sys; json.load(open(sys.argv[1]))" "$work/out" || { echo "FAIL: --json output" >&2; exit 1; }
raw=$(cpu "$tool" -j1 --raw --files-from "$work/list5")
escape=$(cpu "$tool" -j1 --escape --files-from "$work/list5")
readable=$(cpu "$tool" -j1 --files-from "$work/list5")
printf '%-40s %9s\n' "processor seconds, -j1, $((count * 5)) files" ""
printf '%-40s %9.3f\n' "  --raw" "$raw" "  --escape" "$escape" "  (readable)" "$readable" "  --json" "$json"
echo "--json against --raw: $(echo "scale=2; $json / $raw" | bc -l)x in processor time (target: at most 1.2x)"
# Processor time swings with the machine's load; the instructions the tool
# itself runs do not (valgrind's count, over the first 2000 files).
if command -v valgrind > /dev/null; then
  head -n 2000 "$work/list" > "$work/list2000"
  instructions() {
    valgrind --tool=callgrind --callgrind-out-file="$work/callgrind" "$tool" -j1 "$@" \
      --files-from "$work/list2000" 2>&1 > /dev/null | sed -n 's/.*I *refs: *//p' | tr -d ,
  }
  raw_i=$(instructions --raw) json_i=$(instructions --json)
  echo "--json against --raw: $(echo "scale=3; $json_i / $raw_i" | bc -l)x in instructions ($json_i against $raw_i)"
fi
echo "-j$cores against -j1: $(echo "scale=2; $serial / $jn" | bc -l)x (target: at least 8x on 16 cores)"
echo "-j2 against xargs -P2: $(echo "scale=2; $xp2 / $j2" | bc -l)x (target: at least 1x)"
