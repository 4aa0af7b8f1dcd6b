#!/usr/bin/env bash
# Speed and memory, measured side by side in one run on one corpus:
#   bash bench/run.sh [BUILD]
# The corpus is every PE file of Debian's wine, mono, shim-signed and
# grub-efi-amd64-signed packages (the last two unpacked by the setup script).
# Peers are timed where installed: exiftool (libimage-exiftool-perl), pefile
# (python3-pefile) and readpe's peres (pev).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bench="$build/bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --build "$build" --target tolmark bench_lower_bound bench_core >/dev/null

{
  dpkg-query -W -f '${binary:Package}\n' | grep -E '^(lib)?wine|mono|-cil$' | xargs -r dpkg -L 2>/dev/null
  [ -d "$build/debian/root" ] && find "$build/debian/root" -type f
} | while IFS= read -r f; do
  [ -f "$f" ] && [ ! -L "$f" ] && head -c 2 "$f" 2>/dev/null | grep -q '^MZ' && printf '%s\n' "$f"
done | sort -u > "$work/corpus"
files=$(wc -l < "$work/corpus")
head -n 100 "$work/corpus" > "$work/first100"
cat "$work/corpus" > /dev/null  # warm the page cache for everyone alike
xargs -d '\n' cat < "$work/corpus" > /dev/null

now() { date +%s.%N; }
# best SECONDS of three runs of a command
best() {
  local best=999999 start end t
  for _ in 1 2 3; do
    start=$(now); "$@" > /dev/null 2>&1 || true; end=$(now)
    t=$(echo "$end - $start" | bc -l)
    best=$(echo "if ($t < $best) $t else $best" | bc -l)
  done
  echo "$best"
}
once() { local start end; start=$(now); "$@" > /dev/null 2>&1 || true; end=$(now); echo "$end - $start" | bc -l; }
rate() { echo "scale=0; $files / $1" | bc -l; }

tool=$(best "$build/tolmark" --escape --files-from "$work/corpus")
lower=$(best "$bench/bench_lower_bound" "$work/corpus")
printf '%-34s %10s %12s %10s\n' "reader ($files files)" seconds files/s "vs tolmark"
row() { printf '%-34s %10.3f %12s %9.1fx\n' "$1" "$2" "$(rate "$2")" "$(echo "$2 / $tool" | bc -l)"; }
row "tolmark, one process" "$tool"
row "lower bound (bytes read only)" "$lower"
if command -v exiftool > /dev/null; then
  row "exiftool -fast -EXE:all" "$(once exiftool -fast -EXE:all -@ "$work/corpus")"
fi
if python3 -c 'import pefile' 2> /dev/null || /usr/bin/python3 -c 'import pefile' 2> /dev/null; then
  py=python3; python3 -c 'import pefile' 2> /dev/null || py=/usr/bin/python3
  row "pefile (headers, version, certs)" "$(once "$py" bench/pefile_job.py "$work/corpus")"
fi
if command -v peres > /dev/null; then
  row "peres -v, a process a file" "$(once xargs -d '\n' -n 1 peres -v < "$work/corpus")"
fi
echo "tolmark against the lower bound: $(echo "scale=2; $tool / $lower" | bc -l)x (target: within 1.5x)"

echo
peak_all=$(/usr/bin/time -f %M "$build/tolmark" --escape --files-from "$work/corpus" 2>&1 >/dev/null | tail -1)
peak_100=$(/usr/bin/time -f %M "$build/tolmark" --escape --files-from "$work/first100" 2>&1 >/dev/null | tail -1)
echo "peak resident memory: $peak_all KiB over all $files files, $peak_100 KiB over the first 100"
if command -v valgrind > /dev/null; then
  cat "$work/corpus" "$work/corpus" "$work/corpus" > "$work/corpus3"
  heap() {
    valgrind --tool=massif --massif-out-file="$work/massif" "$build/tolmark" --escape --files-from "$1" \
      > /dev/null 2>&1
    grep mem_heap_B "$work/massif" | sed 's/mem_heap_B=//' | sort -n | tail -1
  }
  echo "peak heap: $(heap "$work/first100") B over the first 100 files, $(heap "$work/corpus") B over all," \
    "$(heap "$work/corpus3") B over all three times in one process"
fi

signed="$build/fixtures/generated/sig-plain-32.exe"
python3 bench/make_sparse.py "$signed" "$work/giant.exe" $((1 << 30))
python3 bench/make_sparse.py "$signed" "$work/natural.exe" "$(( $(stat -c %s "$signed") + 4096 ))"
for f in giant natural; do for _ in $(seq 500); do echo "$work/$f.exe"; done > "$work/$f.list"; done
giant=$(best "$build/tolmark" --escape --files-from "$work/giant.list")
natural=$(best "$build/tolmark" --escape --files-from "$work/natural.list")
"$build/tolmark" --escape "$work/giant.exe" | grep -q SignatureInfo || echo "warning: the 1 GiB image lost its signature"
echo "1 GiB sparse image against its natural size, 500 reports each: $(echo "scale=2; $giant / $natural" | bc -l)x (target: within 1.2x)"

wine_dir="$build/win32"
if [ -x "$wine_dir/barecalls.exe" ] && command -v wine > /dev/null; then
  export WINEPREFIX="$PWD/$build/wineprefix" WINEARCH=win32 WINEDEBUG=-all
  TOLMARK_BUILD="$PWD/$build" TOLMARK_WIN32="$PWD/$wine_dir" bash tests/e2e/wine_prefix.sh > /dev/null
  sed 's|^|Z:|' "$work/corpus" > "$work/wincorpus"
  cat "$work/wincorpus" "$work/wincorpus" "$work/wincorpus" > "$work/wincorpus3"
  dll=$(best wine "$wine_dir/nbxhost.exe" --escaped --files-from "$work/wincorpus3" "$wine_dir/tolmark.nbx")
  bare=$(best wine "$wine_dir/barecalls.exe" "$work/wincorpus3")
  echo "under Wine, 3 x $files files in one process: the DLL in nbxhost ${dll}s, the bare platform calls ${bare}s:" \
    "$(echo "scale=2; $dll / $bare" | bc -l)x (target: at most 1.10x)"
fi

echo
TOLMARK_BENCH_LIST="$work/corpus" "$bench/bench_core" --benchmark_min_time=1
