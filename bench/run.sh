#!/usr/bin/env bash
# Every speed target of the tool and the DLL, measured in one run and printed
# with its figure, met or not:
#   bash bench/run.sh [BUILD]
# Environment: BENCH_RUNS (timed runs of each figure; 5), BENCH_WINE_CPU (the
# CPU that Wine is pinned to; the idlest one), BENCH_STRICT=1 (exit 3 when a
# target is not met).
#
# A figure is the wall time of whole processes, start-up included, taken
# BENCH_RUNS times after one untimed run that warms the caches; each row
# gives min, median and max, and every ratio is of medians. A run that fails
# (a status other than 0, or anything on standard error) ends the benchmark
# at once with the command and what it wrote.
#
# The corpora (bench/corpus.sh): the PE files of Debian's wine and mono
# packages and the signed boot loaders; and the signed files, the boot
# loaders and the signed executables of pinned npm packages. The
# lower-bound reader (bench/lower_bound.cpp) opens each file, checks that it
# is a regular one, reads the pages holding the bytes a report needs and
# closes it; the run first checks that those bytes are all a report uses
# (copies that keep them alone give the same reports) and that the tool
# reads every one of them. Peers are timed where installed: exiftool
# (libimage-exiftool-perl), pefile (python3-pefile), readpe's peres (pev).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
bench="$build/bench"
tool="$build/tolmark"
runs=${BENCH_RUNS:-5}
cores=$(nproc)
work=$(mktemp -d)
wine_prefix="$build/bench-wineprefix"
wine_started=
cleanup() {
  # The bench's own Wine prefix: its server is this run's.
  if [ -n "$wine_started" ]; then WINEPREFIX="$wine_prefix" wineserver -k 2> /dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "bench: FAILED: $*" >&2
  exit 1
}

# check STATUS CMD...: a run must exit 0 and write nothing on standard error
# (its error output is in $work/stderr).
check() {
  local status=$1
  shift
  if [ "$status" -ne 0 ] || [ -s "$work/stderr" ]; then
    echo "bench: FAILED (status $status): $*" >&2
    head -n 20 "$work/stderr" >&2
    exit 1
  fi
}

# Timings, in microseconds, by key.
declare -A lo med hi
now() { local t=${EPOCHREALTIME/[^0-9]/}; echo "$((10#$t))"; }
seconds() { awk -v us="$1" 'BEGIN { printf "%.4f", us / 1e6 }'; }
ratio() { awk -v a="${med[$1]}" -v b="${med[$2]}" 'BEGIN { printf "%.2f", a / b }'; }
# the same ratio of the fastest runs, which the machine's other work disturbs least
min_ratio() { awk -v a="${lo[$1]}" -v b="${lo[$2]}" 'BEGIN { printf "%.2fx fastest runs", a / b }'; }
# per_file KEY N: microseconds a file at the median
per_file() { awk -v us="${med[$1]}" -v n="$2" 'BEGIN { printf "%.2f", us / n }'; }

# measure KEY LABEL FILES CMD...: times CMD (stdout discarded) and prints a
# row; FILES is how many reports one run makes (0: no rate).
measure() {
  local key=$1 label=$2 files=$3
  shift 3
  local times=() i start end status
  for ((i = 0; i <= runs; i++)); do
    status=0
    start=$(now)
    "$@" > /dev/null 2> "$work/stderr" || status=$?
    end=$(now)
    check "$status" "$@"
    ((i == 0)) || times+=($((end - start)))
  done
  mapfile -t times < <(printf '%s\n' "${times[@]}" | sort -n)
  lo[$key]=${times[0]}
  med[$key]=${times[$(((${#times[@]} - 1) / 2))]}
  hi[$key]=${times[-1]}
  local rate=""
  if [ "$files" -gt 0 ]; then
    rate=$(awk -v n="$files" -v us="${med[$key]}" 'BEGIN { printf "%10.0f files/s", n / (us / 1e6) }')
  fi
  printf '  %-50s %9s %9s %9s s %s\n' "$label" "$(seconds "${lo[$key]}")" \
    "$(seconds "${med[$key]}")" "$(seconds "${hi[$key]}")" "$rate"
}
heading() {
  echo
  echo "== $*"
  printf '  %-50s %9s %9s %9s\n' "" min median max
}

# idlest N: the N allowed CPUs that were idlest over the last half second,
# comma-separated: a pinned figure suffers least from the machine's other work.
idlest() {
  python3 - "$1" << 'EOF'
import os, sys, time
def idle():
    times = {}
    for line in open("/proc/stat"):
        name, *fields = line.split()
        if name.startswith("cpu") and name != "cpu":
            times[int(name[3:])] = int(fields[3]) + int(fields[4])
    return times
allowed = os.sched_getaffinity(0)
before = idle()
time.sleep(0.5)
after = idle()
ranked = sorted(allowed, key=lambda c: (before.get(c, 0) - after.get(c, 0), -c))
print(",".join(str(c) for c in sorted(ranked[: int(sys.argv[1])])))
EOF
}

# The targets, printed together at the end.
targets=()
unmet=0
# target NAME FIGURE GOAL MET(1/0) [NOTE]
target() {
  local verdict=met
  if [ "$4" != 1 ]; then
    verdict="NOT MET"
    unmet=$((unmet + 1))
  fi
  targets+=("$(printf '%-46s %-12s %-10s %-8s %s' "$1" "$2" "$3" "$verdict" "${5:-}")")
}
at_most() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b) ? 1 : 0 }'; }

echo "bench: $(nproc) cores ($(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1)), load $(cut -d' ' -f1-3 /proc/loadavg), $runs timed runs a figure"
targets_to_build=(tolmark bench_lower_bound bench_trivial)
known_targets=$(cmake --build "$build" --target help 2> /dev/null || true)
for t in bench_core tolmark_win32; do
  grep -q "^$t:" <<< "$known_targets" && targets_to_build+=("$t")
done
cmake --build "$build" --target "${targets_to_build[@]}" > "$work/build.log" 2>&1 ||
  fail "build: $(tail -n 20 "$work/build.log")"

bash bench/corpus.sh "$build" "$work" > /dev/null 2> "$work/stderr" || {
  cat "$work/stderr" >&2
  fail "bench/corpus.sh"
}
files=$(wc -l < "$work/corpus")
signed_files=$(wc -l < "$work/signed")
echo "corpus: $files files; signed corpus: $signed_files files"

# --- The lower-bound reader's bytes ------------------------------------------
echo
echo "== the lower-bound reader: the bytes a report needs"
cat "$work/corpus" "$work/signed" > "$work/both"
mkdir "$work/masked"
"$bench/bench_lower_bound" --masked "$work/masked" "$work/both" > "$work/masked.list" 2> "$work/stderr" ||
  check $? "$bench/bench_lower_bound" --masked
for list in both masked.list; do
  status=0
  "$tool" --escape --files-from "$work/$list" > "$work/$list.out" 2> "$work/stderr" || status=$?
  check "$status" "$tool" --escape --files-from "$work/$list"
done
cmp -s "$work/both.out" "$work/masked.list.out" ||
  fail "a copy that keeps only the bytes the lower-bound reader reads gives another report: $(
    paste -d '\t' "$work/both" "$work/both.out" "$work/masked.list.out" | awk -F'\t' '$2 != $3 { print $1; exit }')"
rm -rf "$work/masked"
"$bench/bench_lower_bound" --stats "$work/corpus" > "$work/lb.stats"
"$bench/bench_lower_bound" --stats "$work/signed" > "$work/lb.signed.stats"
echo "  corpus: $(cat "$work/lb.stats")"
echo "  signed: $(cat "$work/lb.signed.stats")"
echo "  copies of all $((files + signed_files)) files that keep those bytes alone (the rest zero) give the same reports"
reads_check="copies keep the reports"
if command -v strace > /dev/null; then
  "$bench/bench_lower_bound" --ranges "$work/both" > "$work/ranges"
  strace -f -o "$work/strace" -e trace=openat,pread64,read,close,newfstatat,fstat,lseek \
    "$tool" --escape --files-from "$work/both" > /dev/null 2> "$work/stderr" || check $? strace "$tool"
  python3 bench/check_reads.py "$work/ranges" "$work/strace" | sed 's/^/  tool: /' ||
    fail "the lower-bound reader needs bytes that the tool never reads"
  reads_check="$reads_check; the tool reads all"
else
  echo "  (strace is not installed: the tool's reads are not compared)"
fi
target "lower-bound reader reads only what reports use" yes "" 1 "$reads_check"

# --- The corpus and the signed corpus ----------------------------------------
heading "the corpus: $files files, one process"
measure tool "tolmark --escape" "$files" "$tool" --escape --files-from "$work/corpus"
measure lower "lower bound" "$files" "$bench/bench_lower_bound" "$work/corpus"
measure exact "lower bound, the bytes alone (--exact)" "$files" \
  "$bench/bench_lower_bound" --exact "$work/corpus"
# The peers, timed once each, their warnings on damaged files dropped.
quiet() { "$@" 2> /dev/null; }
if command -v exiftool > /dev/null; then
  runs=1 measure exiftool "exiftool -fast -EXE:all (one run)" "$files" \
    quiet exiftool -q -fast -EXE:all -@ "$work/corpus"
fi
if python3 -c 'import pefile' 2> /dev/null; then
  runs=1 measure pefile "pefile: headers, version, certificates (one run)" "$files" \
    quiet python3 bench/pefile_job.py "$work/corpus"
fi
if command -v peres > /dev/null; then
  runs=1 measure peres "peres -v, a process a file (one run)" "$files" \
    quiet xargs -d '\n' -n 1 peres -v < "$work/corpus"
fi
r=$(ratio tool lower)
target "corpus: tolmark / lower bound" "${r}x" "<= 1.5x" "$(at_most "$r" 1.5)" \
  "$(per_file tool "$files") vs $(per_file lower "$files") us a file; $(min_ratio tool lower); $(ratio tool exact)x --exact"

# repeat_to LIST N: the lines of LIST over and over, N in all
repeat_to() { awk -v n="$2" '{ line[NR] = $0 } END { for (i = 0; i < n; i++) print line[i % NR + 1] }' "$1"; }
signed_reports=$((signed_files * (2000 / signed_files + 1)))
repeat_to "$work/signed" "$signed_reports" > "$work/signed.repeated"
heading "the signed corpus: $signed_files files, $signed_reports reports in one process"
measure signed_tool "tolmark --escape" "$signed_reports" "$tool" --escape --files-from "$work/signed.repeated"
measure signed_lower "lower bound" "$signed_reports" "$bench/bench_lower_bound" "$work/signed.repeated"
r=$(ratio signed_tool signed_lower)
target "signed corpus: tolmark / lower bound" "${r}x" "<= 3x" "$(at_most "$r" 3)" \
  "$(per_file signed_tool "$signed_reports") vs $(per_file signed_lower "$signed_reports") us a file; $(min_ratio signed_tool signed_lower)"

steady=100000
repeat_to "$work/corpus" "$steady" > "$work/steady"
heading "steady state: $steady reports (the corpus listed over and over), one process"
measure steady_tool "tolmark --escape" "$steady" "$tool" --escape --files-from "$work/steady"
measure steady_lower "lower bound" "$steady" "$bench/bench_lower_bound" "$work/steady"
r=$(ratio steady_tool steady_lower)
target "100,000 files: tolmark / lower bound" "${r}x" "<= 1.5x" "$(at_most "$r" 1.5)" \
  "$(per_file steady_tool "$steady") vs $(per_file steady_lower "$steady") us a file; $(min_ratio steady_tool steady_lower)"

json_reports=$((files * 10))
repeat_to "$work/corpus" "$json_reports" > "$work/json"
heading "output forms: $json_reports reports (the corpus ten times), one process"
measure raw "tolmark --raw" "$json_reports" "$tool" --raw --files-from "$work/json"
measure json "tolmark --json" "$json_reports" "$tool" --json --files-from "$work/json"
measure escape "tolmark --escape" "$json_reports" "$tool" --escape --files-from "$work/json"
r=$(ratio json raw)
target "JSON / --raw" "${r}x" "<= 1.2x" "$(at_most "$r" 1.2)" "$(min_ratio json raw)"

# --- Start-up ----------------------------------------------------------------
unsigned_file=$(grep -m1 '/notepad\.exe$' "$work/corpus" || head -n 1 "$work/corpus")
signed_file=$(grep -m1 'signtool\.exe$' "$work/signed" || head -n 1 "$work/signed")
batch=100
# a batch of $batch processes, one after the other
batch_of() { for ((n = 0; n < batch; n++)); do "$@" || return; done; }
heading "start-up: $batch processes one after another (each figure is the batch)"
measure trivial "trivial C++ program (bench/trivial.cpp)" 0 batch_of "$bench/bench_trivial"
measure version "tolmark --version" 0 batch_of "$tool" --version
measure one_unsigned "tolmark --escape $(basename "$unsigned_file")" 0 \
  batch_of "$tool" --escape "$unsigned_file"
measure one_signed "tolmark --escape $(basename "$signed_file") (signed)" 0 \
  batch_of "$tool" --escape "$signed_file"
over() { awk -v a="${med[$1]}" -v b="${med[$2]}" -v n="$batch" 'BEGIN { printf "%.2f", (a - b) / n / 1000 }'; }
startup=$(over one_unsigned trivial)
echo "  a process over the trivial one: --version $(over version trivial) ms," \
  "an unsigned file $startup ms, a signed file $(over one_signed trivial) ms"
opened=""
if command -v strace > /dev/null; then
  strace -f -e trace=open,openat -o "$work/strace.start" "$tool" --escape "$unsigned_file" > /dev/null 2>&1
  opened=$(grep -v ENOENT "$work/strace.start" | sed -n 's/.*open[a-z]*(.*"\(.*\)".*/\1/p' |
    grep -v -e '\.so[.0-9]*$' -e '^/etc/ld\.so\.cache$' | grep -Fxv "$unsigned_file" |
    tr '\n' ' ' || true)
  echo "  files the tool opens besides its libraries and the file: ${opened:-none}"
fi
target "start-up over a trivial C++ program" "${startup} ms" "<= 2 ms" "$(at_most "$startup" 2)" \
  "one unsigned file's report; also opens: ${opened:-nothing}"

# --- Every core ----------------------------------------------------------------
tree_files=20000
python3 - "$work/corpus" "$work/tree" "$tree_files" << 'EOF'
import os, shutil, sys
corpus = [line.rstrip("\n") for line in open(sys.argv[1])]
root, count = sys.argv[2], int(sys.argv[3])
for i in range(count):
    source = corpus[i % len(corpus)]
    folder = os.path.join(root, f"{i // 200:03d}")
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, f"{i:05d}-{os.path.basename(source)}")
    try:
        os.link(source, target)
    except OSError:
        shutil.copyfile(source, target)
EOF
two=$(idlest 2)
per_worker=$(((tree_files + cores - 1) / cores))
heading "every core: a tree of $tree_files files (hard links to the corpus), $cores cores"
has_jobs=0
"$tool" --help | grep -qE '(^|[ ,])-j' && has_jobs=1
if [ "$has_jobs" = 1 ]; then
  measure serial "tolmark -j 1 -r" "$tree_files" "$tool" -j 1 --escape -r "$work/tree"
  measure parallel "tolmark -j $cores -r" "$tree_files" "$tool" -j "$cores" --escape -r "$work/tree"
else
  measure serial "tolmark -r (one thread: no -j yet)" "$tree_files" "$tool" --escape -r "$work/tree"
fi
measure xargs "find | xargs -P $cores -n $per_worker tolmark" "$tree_files" \
  bash -o pipefail -c 'find "$1" -type f -print0 | xargs -0 -P "$2" -n "$3" "$4" --escape' - \
  "$work/tree" "$cores" "$per_worker" "$tool"
measure xargs2 "on 2 cores ($two): find | xargs -P 2 tolmark" "$tree_files" \
  taskset -c "$two" bash -o pipefail -c \
  'find "$1" -type f -print0 | xargs -0 -P 2 -n "$2" "$3" --escape' - \
  "$work/tree" "$(((tree_files + 1) / 2))" "$tool"
if [ "$has_jobs" = 1 ]; then
  measure parallel2 "on 2 cores ($two): tolmark -j 2 -r" "$tree_files" \
    taskset -c "$two" "$tool" -j 2 --escape -r "$work/tree"
  r=$(ratio serial parallel)
  target "-j $cores rate / serial rate" "${r}x" ">= 8x" "$(at_most 8 "$r")" "$(min_ratio serial parallel)"
  r=$(ratio xargs2 parallel2)
  target "2 cores: -j 2 rate / xargs -P 2 rate" "${r}x" ">= 1x" "$(at_most 1 "$r")" "$(min_ratio xargs2 parallel2)"
  same=1
  for mode in --escape --raw --json ""; do
    "$tool" -j 1 $mode -r "$work/tree" > "$work/serial.out" 2> "$work/stderr" || check $? serial $mode
    "$tool" -j "$cores" $mode -r "$work/tree" > "$work/parallel.out" 2> "$work/stderr" ||
      check $? parallel $mode
    cmp -s "$work/serial.out" "$work/parallel.out" || same=0
  done
  target "-j $cores output = serial output" "$([ $same = 1 ] && echo same || echo differs)" \
    "same" "$same" "--escape, --raw, --json and the default layout"
else
  r=$(ratio serial xargs)
  target "-j $cores rate / serial rate" "no -j" ">= 8x" 0 \
    "xargs -P $cores is ${r}x the serial rate meanwhile"
  target "2 cores: -j 2 rate / xargs -P 2 rate" "no -j" ">= 1x" 0
fi

# --- Memory ----------------------------------------------------------------------
echo
echo "== memory"
peak() { /usr/bin/time -f %M "$@" 2>&1 > /dev/null | tail -n 1; }
if [ -x /usr/bin/time ]; then
  head -n 100 "$work/corpus" > "$work/first100"
  echo "  peak resident: $(peak "$tool" --escape --files-from "$work/first100") KiB over 100 files," \
    "$(peak "$tool" --escape --files-from "$work/corpus") KiB over $files," \
    "$(peak "$tool" --escape --files-from "$work/steady") KiB over $steady"
  if [ "$has_jobs" = 1 ]; then
    echo "  peak resident over the tree: $(peak "$tool" -j 1 --escape -r "$work/tree") KiB with -j 1," \
      "$(peak "$tool" -j "$cores" --escape -r "$work/tree") KiB with -j $cores"
  fi
else
  echo "  (/usr/bin/time is not installed: package time)"
fi
if command -v valgrind > /dev/null; then
  heap() {
    valgrind --tool=massif --massif-out-file="$work/massif" "$tool" --escape --files-from "$1" \
      > /dev/null 2>&1
    grep mem_heap_B "$work/massif" | sed 's/mem_heap_B=//' | sort -n | tail -n 1
  }
  repeat_to "$work/corpus" $((files * 3)) > "$work/corpus3"
  echo "  peak heap: $(heap "$work/first100") B over 100 files, $(heap "$work/corpus") B over $files," \
    "$(heap "$work/corpus3") B over $((files * 3))"
fi

signed_fixture="$build/fixtures/generated/sig-plain-32.exe"
if [ -f "$signed_fixture" ]; then
  python3 bench/make_sparse.py "$signed_fixture" "$work/giant.exe" $((1 << 30))
  python3 bench/make_sparse.py "$signed_fixture" "$work/natural.exe" \
    "$(($(stat -c %s "$signed_fixture") + 4096))"
  for f in giant natural; do repeat_to <(echo "$work/$f.exe") 500 > "$work/$f.list"; done
  "$tool" --escape "$work/giant.exe" | grep -q SignatureInfo || fail "the 1 GiB image lost its signature"
  heading "file size: a signed image, 500 reports"
  measure natural "at its natural size" 500 "$tool" --escape --files-from "$work/natural.list"
  measure giant "grown to 1 GiB (sparse)" 500 "$tool" --escape --files-from "$work/giant.list"
  r=$(ratio giant natural)
  target "1 GiB image / its natural size" "${r}x" "<= 1.2x" "$(at_most "$r" 1.2)" "$(min_ratio giant natural)"
fi

# --- The DLL under Wine ----------------------------------------------------------
win32="$build/win32"
if [ -x "$win32/barecalls.exe" ] && [ -f "$win32/tolmark.nbx" ] && command -v wine > /dev/null; then
  export WINEPREFIX="$wine_prefix" WINEARCH=win32 WINEDEBUG=-all
  unset DISPLAY WAYLAND_DISPLAY
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "creating the bench's Wine prefix $WINEPREFIX"
    WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i > /dev/null 2>&1
    wineserver -w
  fi
  [ -f "$WINEPREFIX/system.reg" ] || fail "no Wine prefix at $WINEPREFIX"
  wine_cpu=${BENCH_WINE_CPU:-$(idlest 1)}
  sed 's|^|Z:|' "$work/corpus" > "$work/wincorpus"
  : > "$work/empty"
  passes=3
  # wine_figures PREFIX PIN...: the DLL in nbxhost and barecalls, three
  # passes over the corpus in one process, and each started on no file
  wine_figures() {
    local key=$1
    shift
    wineserver -k 2> /dev/null || true # this prefix's server, from an earlier figure
    wineserver -w
    "$@" wineserver -p
    wine_started=1
    measure "${key}dll" "DLL in nbxhost --repeat $passes" $((files * passes)) "$@" \
      wine "$win32/nbxhost.exe" --repeat "$passes" --escaped --files-from "$work/wincorpus" \
      "$win32/tolmark.nbx"
    measure "${key}bare" "barecalls --repeat $passes" $((files * passes)) "$@" \
      wine "$win32/barecalls.exe" --repeat "$passes" "$work/wincorpus"
    measure "${key}dll0" "nbxhost on no file (start-up)" 0 "$@" \
      wine "$win32/nbxhost.exe" "$win32/tolmark.nbx"
    measure "${key}bare0" "barecalls on no file (start-up)" 0 "$@" \
      wine "$win32/barecalls.exe" "$work/empty"
  }
  # (median - start-up) of one over the other's
  net_ratio() {
    awk -v a="${med[$1]}" -v a0="${med[${1}0]}" -v b="${med[$2]}" -v b0="${med[${2}0]}" \
      'BEGIN { printf "%.3f", (a - a0) / (b - b0) }'
  }
  spread() { awk -v l="${lo[$1]}" -v h="${hi[$1]}" -v m="${med[$1]}" 'BEGIN { printf "%.0f%%", 100 * (h - l) / m }'; }
  heading "the DLL under Wine, unpinned: $passes x $files files in one process"
  wine_figures free env
  heading "the DLL under Wine, wineserver and client pinned to CPU $wine_cpu"
  wine_figures pinned taskset -c "$wine_cpu"
  free_ratio=$(net_ratio freedll freebare)
  pinned_ratio=$(net_ratio pinneddll pinnedbare)
  echo "  the DLL over the bare calls, start-up taken off: ${pinned_ratio}x pinned, ${free_ratio}x unpinned"
  echo "  spread (max - min) / median: pinned DLL $(spread pinneddll), bare $(spread pinnedbare);" \
    "unpinned DLL $(spread freedll), bare $(spread freebare)"
  fastest=$(awk -v a="${lo[pinneddll]}" -v a0="${med[pinneddll0]}" -v b="${lo[pinnedbare]}" \
    -v b0="${med[pinnedbare0]}" 'BEGIN { printf "%.3f", (a - a0) / (b - b0) }')
  target "DLL under Wine / barecalls, pinned" "${pinned_ratio}x" "<= 1.05x" \
    "$(at_most "$pinned_ratio" 1.05)" "${fastest}x fastest runs; ${free_ratio}x unpinned"
  wineserver -k 2> /dev/null || true
  wine_started=
else
  target "DLL under Wine / barecalls, pinned" "no Wine" "<= 1.05x" 0 "the DLL or Wine is missing"
fi

# --- The helpers' own benchmarks ---------------------------------------------------
for script in verify parallel; do
  if [ -f "bench/$script.sh" ]; then
    echo
    echo "== bench/$script.sh"
    status=0
    bash "bench/$script.sh" "$build" 2> "$work/stderr" | sed 's/^/  /' || status=$?
    check "$status" "bench/$script.sh"
    target "bench/$script.sh" ran "" 1 "its figures above"
  fi
done

if [ -x "$bench/bench_core" ]; then
  echo
  echo "== in-process benchmarks (bench/core_bench.cpp)"
  status=0
  # Google Benchmark writes its context (machine, load) on standard error.
  TOLMARK_BENCH_LIST="$work/corpus" "$bench/bench_core" --benchmark_min_time=1 2> "$work/context" |
    sed -n '/^---/,$p' | sed 's/^/  /' || status=$?
  : > "$work/stderr"
  [ "$status" -eq 0 ] || cp "$work/context" "$work/stderr"
  check "$status" "$bench/bench_core"
fi

echo
echo "== targets (issue 12), from this run; load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-46s %-12s %-10s %-8s %s\n' target figure goal verdict note
printf '%s\n' "${targets[@]}"
target_count=${#targets[@]}
echo "$((target_count - unmet)) of $target_count met"
if [ "${BENCH_STRICT:-0}" = 1 ] && [ "$unmet" -gt 0 ]; then exit 3; fi
