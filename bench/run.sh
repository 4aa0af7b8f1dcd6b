#!/usr/bin/env bash
# Every speed target of the tool and the DLL, measured in one run and printed
# with its figure, met or not:
#   bash bench/run.sh [BUILD]
# Environment: BENCH_RUNS (timed runs of each figure; 5), BENCH_CPU (the CPU
# that single-process figures and Wine are pinned to; the idlest one at each
# group), BENCH_STRICT=1 (exit 3 when a target is not met), BENCH_ONLY (a
# comma-separated choice of the parts: reads, corpus, peers, signed, steady,
# forms, locales, startup, parallel, scaling, memory, size, wine, others, core;
# all unless given). BENCH_TREE_FILES: the files of the scaling tree (200000).
#
# A figure is the wall time of whole processes, start-up included. The
# figures that are compared are timed together, round by round (one run of
# each in turn, BENCH_RUNS rounds after one untimed round that warms the
# caches), so that the machine's other work weighs on each alike; a
# single-process figure runs pinned to one idle CPU. Each row gives min,
# median and max; a ratio is the median over the rounds of the ratio within
# a round, with its least and greatest beside it. A run that fails (a status other than 0, or anything on
# standard error) ends the benchmark at once with the command and what it
# wrote.
#
# The corpora (bench/corpus.sh): the PE files of Debian's wine and mono
# packages and the signed boot loaders; and the signed files, the boot
# loaders and the signed executables of pinned npm packages. The
# lower-bound reader (bench/lower_bound.cpp) opens each file, checks that it
# is a regular one, reads the pages holding the bytes a report needs and
# closes it; the run first checks that those bytes are all that a report
# uses (copies that keep them alone give the same reports) and that the tool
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

# checked [--some-without] OUT CMD...: runs CMD once, its output to OUT, and
# checks the run; with --some-without the tool's status 1 (some file had no
# report) passes too.
checked() {
  local some_without=0 status=0
  if [ "$1" = --some-without ]; then
    some_without=1
    shift
  fi
  local out=$1
  shift
  "$@" > "$out" 2> "$work/stderr" || status=$?
  if [ "$some_without" = 1 ] && [ "$status" -eq 1 ]; then status=0; fi
  check "$status" "$@"
}

# idlest N: the N allowed CPUs that were idlest over the last half second,
# comma-separated.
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

want() { [ -z "${BENCH_ONLY:-}" ] || [[ ",$BENCH_ONLY," == *",$1,"* ]]; }

# --- Timing --------------------------------------------------------------------
# Figures in microseconds, by key.
declare -A lo med hi label reports command rounds
group=()
# group TITLE: the figures added after it are timed together by run_group.
group() {
  group=()
  echo
  echo "== $*"
  printf '  %-52s %9s %9s %9s\n' "" min median max
}
# add KEY LABEL REPORTS CMD...: a figure of the group; REPORTS is how many
# reports one run makes (0: no rate).
add() {
  local key=$1
  label[$key]=$2
  reports[$key]=$3
  shift 3
  command[$key]=$(printf '%q ' "$@")
  group+=("$key")
}
# run_group [CPUS]: times the group's figures, the benchmark itself (and so
# every process it starts) pinned to CPUS while it does
run_group() {
  local round key start end status
  declare -A times=()
  [ -z "${1:-}" ] || taskset -pc "$1" $$ > /dev/null
  for ((round = 0; round <= runs; round++)); do
    for key in "${group[@]}"; do
      status=0
      start=${EPOCHREALTIME/[^0-9]/}
      eval "${command[$key]}" > /dev/null 2> "$work/stderr" || status=$?
      end=${EPOCHREALTIME/[^0-9]/}
      check "$status" "${command[$key]}"
      ((round == 0)) || times[$key]+="$((10#$end - 10#$start)) "
    done
  done
  [ -z "${1:-}" ] || taskset -pc "$all_cpus" $$ > /dev/null
  for key in "${group[@]}"; do
    local sorted
    rounds[$key]=${times[$key]}
    mapfile -t sorted < <(printf '%s\n' ${times[$key]} | sort -n)
    lo[$key]=${sorted[0]}
    med[$key]=${sorted[$(((${#sorted[@]} - 1) / 2))]}
    hi[$key]=${sorted[-1]}
    awk -v label="${label[$key]}" -v lo="${lo[$key]}" -v med="${med[$key]}" -v hi="${hi[$key]}" \
      -v n="${reports[$key]}" 'BEGIN {
        printf "  %-52s %9.4f %9.4f %9.4f s", label, lo / 1e6, med / 1e6, hi / 1e6
        if (n > 0) printf " %10.0f files/s", n / (med / 1e6)
        printf "\n" }'
  done
}
# paired A B [A0 B0]: A's time over B's in the same round, each less the
# median of A0 and of B0 (start-ups) where given: "median min max" over the
# rounds. A ratio of runs made side by side is what the machine's other work
# moves least.
paired() {
  paste -d ' ' <(printf '%s\n' ${rounds[$1]}) <(printf '%s\n' ${rounds[$2]}) |
    awk -v a0="${3:+${med[${3:-x}]}}" -v b0="${4:+${med[${4:-x}]}}" \
      '{ print ($1 - a0) / ($2 - b0) }' | sort -g |
    awk '{ r[NR] = $1 } END { printf "%.2f %.2f %.2f", r[int((NR + 1) / 2)], r[1], r[NR] }'
}
ratio() { paired "$@" | cut -d' ' -f1; }
# "rounds MIN-MAX" of paired A B [A0 B0]
rounds_of() { paired "$@" | awk '{ printf "rounds %s-%s", $2, $3 }'; }
# per_file KEY N: microseconds a report at the median
per_file() { awk -v us="${med[$1]}" -v n="$2" 'BEGIN { printf "%.2f", us / n }'; }
spread() { awk -v l="${lo[$1]}" -v h="${hi[$1]}" -v m="${med[$1]}" 'BEGIN { printf "%.0f%%", 100 * (h - l) / m }'; }
# repeat_to LIST N: the lines of LIST over and over, N in all
repeat_to() { awk -v n="$2" '{ line[NR] = $0 } END { for (i = 0; i < n; i++) print line[i % NR + 1] }' "$1"; }
pin_cpu() { echo "${BENCH_CPU:-$(idlest 1)}"; }
all_cpus=$(taskset -pc $$ | sed 's/.*: //')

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
  targets+=("$(printf '%-40s %-9s %-9s %-8s %s' "$1" "$2" "$3" "$verdict" "${5:-}")")
}
at_most() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b) ? 1 : 0 }'; }

# --- Build and corpora -----------------------------------------------------------
echo "bench: $cores cores ($(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n 1))," \
  "load $(cut -d' ' -f1-3 /proc/loadavg), $runs timed runs a figure"
# What the figures need beyond the build: strace for the read checks, time
# for the peak memory (npm, for the signed corpus, is bench/corpus.sh's).
missing=()
command -v strace > /dev/null || missing+=(strace)
[ -x /usr/bin/time ] || missing+=(time)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
  "${sudo[@]}" apt-get update -q > /dev/null
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "${missing[@]}" > /dev/null || fail "apt-get install ${missing[*]}"
fi
targets_to_build=(tolmark bench_lower_bound bench_trivial bench_bare_loop)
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

# The tool compared with the one-threaded reader runs one thread too, and so
# does the tool whose reads are traced.
has_jobs=0
"$tool" --help | grep -qE '(^|[ ,])-j' && has_jobs=1
serial=()
[ "$has_jobs" = 1 ] && serial=(-j 1)

# --- The lower-bound reader's bytes ------------------------------------------------
if want reads; then
  echo
  echo "== the lower-bound reader: the bytes a report needs"
  # The corpora, and the generated fixtures and mutants where the build has
  # them: damaged files try the rules by which the reader finds each part.
  {
    cat "$work/corpus" "$work/signed"
    for d in "$build/fixtures" "$build/mutants"; do
      if [ -d "$d" ]; then find "$d" -type f; else echo "  (no $d in this build)" >&2; fi
    done
  } | sort -u > "$work/both"
  both=$(wc -l < "$work/both")
  mkdir "$work/masked"
  checked "$work/masked.list" "$bench/bench_lower_bound" --masked "$work/masked" "$work/both"
  # --escape writes a line a file: the name, a tab, the report.
  for list in both masked.list; do
    checked --some-without "$work/$list.lines" "$tool" --escape --files-from "$work/$list"
    sed 's/^[^\t]*\t//' "$work/$list.lines" > "$work/$list.out"
  done
  rm -rf "$work/masked"
  echo "  corpus: $("$bench/bench_lower_bound" --stats "$work/corpus")"
  echo "  signed: $("$bench/bench_lower_bound" --stats "$work/signed")"
  # Neither check ends the run: a reader that drifted from the platform's rules
  # is a gap in the figures, stated in the table.
  differing=$(paste -d '\t' "$work/both" "$work/both.out" "$work/masked.list.out" |
    awk -F'\t' '$2 != $3 { n++; if (n == 1) first = $1 } END { if (n) print n " files, first " first }')
  if [ -z "$differing" ]; then
    echo "  copies of all $both files (the corpora, fixtures and mutants) that keep those bytes" \
      "alone, the rest zero, give the same reports"
    enough=1 reads_note="copies that keep them alone keep the reports"
  else
    echo "  copies that keep those bytes alone give other reports: $differing"
    enough=0 reads_note="copies that keep them alone change the reports of $differing"
  fi
  if command -v strace > /dev/null; then
    checked "$work/ranges" "$bench/bench_lower_bound" --ranges "$work/both"
    checked --some-without /dev/null strace -f -o "$work/strace" \
      -e trace=openat,pread64,read,close,newfstatat,fstat,lseek \
      "$tool" "${serial[@]}" --escape --files-from "$work/both"
    status=0
    python3 bench/check_reads.py "$work/ranges" "$work/strace" "$work/corpus" |
      sed 's/^/  corpus, /; 2,$s/^  corpus, /  /' || status=$?
    if [ "$status" -eq 0 ]; then
      reads_note="$reads_note; the tool reads every one"
    else
      enough=0 reads_note="$reads_note; the tool does not read them all"
    fi
  else
    echo "  (strace is not installed: the tool's reads are not compared)"
  fi
  target "lower bound reads what reports use" "$([ $enough = 1 ] && echo yes || echo no)" "yes" \
    "$enough" "$reads_note"
fi

# --- One process: the corpus, the signed corpus, steady state, output forms ----------
if want corpus; then
  cpu=$(pin_cpu)
  group "the corpus: $files files, one process pinned to CPU $cpu"
  add tool "tolmark --escape" "$files" "$tool" "${serial[@]}" --escape --files-from "$work/corpus"
  add lower "lower bound" "$files" "$bench/bench_lower_bound" "$work/corpus"
  add exact "lower bound, the bytes alone (--exact)" "$files" \
    "$bench/bench_lower_bound" --exact "$work/corpus"
  run_group "$cpu"
  r=$(ratio tool lower)
  target "corpus: tolmark / lower bound" "${r}x" "<= 1.2x" "$(at_most "$r" 1.2)" \
    "$(per_file tool "$files") vs $(per_file lower "$files") us a file; $(rounds_of tool lower); $(ratio tool exact)x the bytes alone"
fi

# The peers, timed once each, their warnings and their status on damaged
# files dropped (a peer that gives up on one file of the corpus still read
# it). Each one missing is named with its package.
if want peers; then
  quiet() { "$@" 2> /dev/null || true; }
  peers=0 absent=()
  group "peers on the corpus, one run each"
  if command -v exiftool > /dev/null; then
    add exiftool "exiftool -fast -EXE:all" "$files" quiet exiftool -q -fast -EXE:all -@ "$work/corpus"
    peers=1
  else
    absent+=("exiftool (libimage-exiftool-perl)")
  fi
  # The first interpreter on the PATH may lack the module that the system's
  # has.
  pefile_python=
  for py in python3 /usr/bin/python3; do
    if command -v "$py" > /dev/null && "$py" -c 'import pefile' 2> /dev/null; then
      pefile_python=$(command -v "$py")
      break
    fi
  done
  if [ -n "$pefile_python" ]; then
    add pefile "pefile: headers, version, certificates" "$files" \
      quiet "$pefile_python" bench/pefile_job.py "$work/corpus"
    peers=1
  else
    absent+=("pefile (python3-pefile, for $(command -v python3 || echo python3))")
  fi
  if command -v peres > /dev/null; then
    # The list is xargs's own input (-a): a redirection here would bind to
    # the line that adds the figure, not to the command it times.
    add peres "peres -v, a process a file" "$files" \
      quiet xargs -d '\n' -n 1 -a "$work/corpus" peres -v
    peers=1
  else
    absent+=("peres (pev)")
  fi
  [ ${#absent[@]} -eq 0 ] || echo "  not installed, not timed: $(printf '%s; ' "${absent[@]}" | sed 's/; $//')"
  if [ "$peers" = 1 ]; then runs=1 run_group; else echo "  (none installed)"; fi
fi

if want signed; then
  signed_reports=$((signed_files * (2000 / signed_files + 1)))
  repeat_to "$work/signed" "$signed_reports" > "$work/signed.repeated"
  cpu=$(pin_cpu)
  group "the signed corpus: $signed_files files, $signed_reports reports, one process pinned to CPU $cpu"
  add signed_tool "tolmark --escape" "$signed_reports" \
    "$tool" "${serial[@]}" --escape --files-from "$work/signed.repeated"
  add signed_lower "lower bound" "$signed_reports" \
    "$bench/bench_lower_bound" "$work/signed.repeated"
  run_group "$cpu"
  r=$(ratio signed_tool signed_lower)
  target "signed corpus: tolmark / lower bound" "${r}x" "<= 2x" "$(at_most "$r" 2)" \
    "$(per_file signed_tool "$signed_reports") vs $(per_file signed_lower "$signed_reports") us a file; $(rounds_of signed_tool signed_lower)"
fi

steady=100000
repeat_to "$work/corpus" "$steady" > "$work/steady"
if want steady; then
  cpu=$(pin_cpu)
  group "steady state: $steady reports (the corpus over and over), one process pinned to CPU $cpu"
  add steady_tool "tolmark --escape" "$steady" "$tool" "${serial[@]}" --escape --files-from "$work/steady"
  add steady_lower "lower bound" "$steady" "$bench/bench_lower_bound" "$work/steady"
  run_group "$cpu"
  r=$(ratio steady_tool steady_lower)
  target "100,000 files: tolmark / lower bound" "${r}x" "<= 1.5x" "$(at_most "$r" 1.5)" \
    "$(per_file steady_tool "$steady") vs $(per_file steady_lower "$steady") us a file; $(rounds_of steady_tool steady_lower)"
fi

if want forms; then
  forms=$((files * 10))
  repeat_to "$work/corpus" "$forms" > "$work/forms"
  cpu=$(pin_cpu)
  group "output forms: $forms reports (the corpus ten times), one process pinned to CPU $cpu"
  add raw "tolmark --raw" "$forms" "$tool" "${serial[@]}" --raw --files-from "$work/forms"
  add json "tolmark --json" "$forms" "$tool" "${serial[@]}" --json --files-from "$work/forms"
  add escape "tolmark --escape" "$forms" "$tool" "${serial[@]}" --escape --files-from "$work/forms"
  add layout "tolmark (the readable layout)" "$forms" "$tool" "${serial[@]}" --files-from "$work/forms"
  run_group "$cpu"
  r=$(ratio json raw)
  target "JSON / --raw" "${r}x" "<= 1.2x" "$(at_most "$r" 1.2)" "$(rounds_of json raw)"
fi

# --- Locales: the signed files' dates in the user's forms --------------------------------
if want locales; then
  locales="$work/locales"
  mkdir -p "$locales"
  made=(C.UTF-8)
  for l in de_DE ja_JP; do
    if localedef -i "$l" -f UTF-8 "$locales/$l.UTF-8" > /dev/null 2>&1; then
      made+=("$l.UTF-8")
    else
      echo "  (localedef could not make $l.UTF-8: its locale row is left out)"
    fi
  done
  locale_reports=${signed_reports:-$((signed_files * (2000 / signed_files + 1)))}
  [ -f "$work/signed.repeated" ] || repeat_to "$work/signed" "$locale_reports" > "$work/signed.repeated"
  cpu=$(pin_cpu)
  group "locales: the signed corpus, $locale_reports reports, one process pinned to CPU $cpu"
  for l in "${made[@]}"; do
    key=locale_${l%%.*}
    add "$key" "tolmark, LANG=$l" "$locale_reports" \
      env -u LC_ALL -u LC_TIME LOCPATH="$locales" LANG="$l" \
      "$tool" "${serial[@]}" --files-from "$work/signed.repeated"
  done
  run_group "$cpu"
  for l in "${made[@]:1}"; do
    key=locale_${l%%.*}
    r=$(ratio "$key" locale_C)
    target "$l / C.UTF-8" "${r}x" "<= 1.1x" "$(at_most "$r" 1.1)" "$(rounds_of "$key" locale_C)"
  done
fi

# --- Start-up ------------------------------------------------------------------------
if want startup; then
  unsigned_file=$(grep -m1 '/notepad\.exe$' "$work/corpus" || head -n 1 "$work/corpus")
  signed_file=$(grep -m1 'signtool\.exe$' "$work/signed" || head -n 1 "$work/signed")
  batch=100
  cpu=$(pin_cpu)
  group "start-up: $batch processes one after another, pinned to CPU $cpu (a figure is the batch)"
  add trivial "trivial C++ program (bench/trivial.cpp)" 0 bash -c \
    'for ((n = 0; n < $1; n++)); do "${@:2}" || exit; done' - "$batch" "$bench/bench_trivial"
  add version "tolmark --version" 0 bash -c \
    'for ((n = 0; n < $1; n++)); do "${@:2}" || exit; done' - "$batch" "$tool" --version
  add one_unsigned "tolmark --escape $(basename "$unsigned_file")" 0 bash -c \
    'for ((n = 0; n < $1; n++)); do "${@:2}" || exit; done' - "$batch" "$tool" --escape "$unsigned_file"
  add one_signed "tolmark --escape $(basename "$signed_file") (signed)" 0 bash -c \
    'for ((n = 0; n < $1; n++)); do "${@:2}" || exit; done' - "$batch" "$tool" --escape "$signed_file"
  run_group "$cpu"
  # over A B: milliseconds a process of A over one of B, the median over the
  # rounds of the difference within a round, and its range
  over() {
    paste -d ' ' <(printf '%s\n' ${rounds[$1]}) <(printf '%s\n' ${rounds[$2]}) |
      awk -v n="$batch" '{ print ($1 - $2) / n / 1000 }' | sort -g |
      awk '{ r[NR] = $1 } END { printf "%.2f %.2f %.2f", r[int((NR + 1) / 2)], r[1], r[NR] }'
  }
  read -r startup startup_lo startup_hi <<< "$(over one_unsigned trivial)"
  echo "  a process over the trivial one, round by round: --version $(over version trivial | cut -d' ' -f1) ms," \
    "an unsigned file's report $startup ms, a signed file's $(over one_signed trivial | cut -d' ' -f1) ms"
  opened=""
  if command -v strace > /dev/null; then
    strace -f -e trace=open,openat -o "$work/strace.start" "$tool" --escape "$unsigned_file" > /dev/null 2>&1
    opened=$(grep -v ENOENT "$work/strace.start" | sed -n 's/.*open[a-z]*(.*"\(.*\)".*/\1/p' |
      grep -v -e '\.so[.0-9]*$' -e '^/etc/ld\.so\.cache$' | grep -Fxv "$unsigned_file" |
      paste -sd ' ' || true)
    echo "  files the tool opens besides its libraries and the file: ${opened:-none}"
  fi
  target "start-up over a trivial C++ program" "${startup} ms" "<= 2 ms" "$(at_most "$startup" 2)" \
    "one unsigned file's report; rounds $startup_lo-$startup_hi ms; opens no other file${opened:+ but $opened}"
fi

# --- Every core ------------------------------------------------------------------------
if want parallel; then
  tree_files=20000
  python3 bench/make_tree.py "$work/corpus" "$work/tree" "$tree_files"
  two=$(idlest 2)
  per_core=$(((tree_files + cores - 1) / cores))
  group "every core: a tree of $tree_files files (hard links to the corpus), $cores cores"
  if [ "$has_jobs" = 1 ]; then
    add serial "tolmark -j 1 -r" "$tree_files" "$tool" -j 1 --escape -r "$work/tree"
    add parallel "tolmark -j $cores -r" "$tree_files" "$tool" -j "$cores" --escape -r "$work/tree"
  else
    add serial "tolmark -r (one thread: no -j yet)" "$tree_files" "$tool" --escape -r "$work/tree"
  fi
  add xargs "find | xargs -P $cores -n $per_core tolmark" "$tree_files" \
    bash -o pipefail -c 'find "$1" -type f -print0 | xargs -0 -P "$2" -n "$3" "$4" --escape' - \
    "$work/tree" "$cores" "$per_core" "$tool"
  run_group
  group "two cores: the same tree, pinned to CPUs $two"
  [ "$has_jobs" = 0 ] ||
    add parallel2 "tolmark -j 2 -r" "$tree_files" "$tool" -j 2 --escape -r "$work/tree"
  add xargs2 "find | xargs -P 2 -n $(((tree_files + 1) / 2)) tolmark" "$tree_files" \
    bash -o pipefail -c 'find "$1" -type f -print0 | xargs -0 -P 2 -n "$2" "$3" --escape' - \
    "$work/tree" "$(((tree_files + 1) / 2))" "$tool"
  run_group "$two"
  if [ "$has_jobs" = 1 ]; then
    r=$(ratio serial parallel)
    target "-j $cores rate / serial rate" "${r}x" ">= 8x" "$(at_most 8 "$r")" \
      "$(rounds_of serial parallel); xargs -P $cores: $(ratio serial xargs)x"
    r=$(ratio xargs2 parallel2)
    target "2 cores: -j 2 rate / xargs -P 2 rate" "${r}x" ">= 1x" "$(at_most 1 "$r")" \
      "$(rounds_of xargs2 parallel2)"
    same=1
    for mode in --escape --raw --json ""; do
      checked "$work/serial.out" "$tool" -j 1 $mode -r "$work/tree"
      checked "$work/parallel.out" "$tool" -j "$cores" $mode -r "$work/tree"
      cmp -s "$work/serial.out" "$work/parallel.out" || same=0
    done
    target "-j $cores output = -j 1 output" "$([ $same = 1 ] && echo same || echo differs)" \
      "same" "$same" "--escape, --raw, --json and the readable layout"
  else
    target "-j $cores rate / serial rate" "no -j" ">= 8x" 0 \
      "meanwhile xargs -P $cores: $(ratio serial xargs)x the serial rate"
    target "2 cores: -j 2 rate / xargs -P 2 rate" "no -j" ">= 1x" 0 \
      "xargs -P 2: $(ratio serial xargs2)x the serial rate"
  fi
fi

# --- Scaling: the bare loop's curve beside the tool's -r and --files-from ---------------
if want scaling; then
  scale_files=${BENCH_TREE_FILES:-200000}
  python3 bench/make_tree.py "$work/corpus" "$work/scale" "$scale_files"
  find "$work/scale" -type f | LC_ALL=C sort > "$work/scale.list"
  counts=(1)
  for n in 2 4 8 16; do ((n < cores)) && counts+=("$n"); done
  counts+=("$cores")
  group "scaling: a tree of $scale_files files (hard links to the corpus), $cores cores"
  for n in "${counts[@]}"; do
    add "bare$n" "bare loop (bench/bare_loop.cpp), $n threads" "$scale_files" \
      "$bench/bench_bare_loop" "$n" "$work/scale.list"
    if [ "$has_jobs" = 1 ]; then
      add "tree$n" "tolmark -j $n -r" "$scale_files" "$tool" -j "$n" --escape -r "$work/scale"
      add "list$n" "tolmark -j $n --files-from" "$scale_files" \
        "$tool" -j "$n" --escape --files-from "$work/scale.list"
    fi
  done
  run_group
  echo "  scaling over one thread, the medians' ratios:"
  printf '    %-8s %10s %14s %20s\n' threads "bare loop" "tolmark -r" "tolmark --files-from"
  for n in "${counts[@]}"; do
    if [ "$has_jobs" = 1 ]; then
      printf '    %-8s %9.2fx %13.2fx %19.2fx\n' "$n" "$(ratio bare1 "bare$n")" \
        "$(ratio tree1 "tree$n")" "$(ratio list1 "list$n")"
    else
      printf '    %-8s %9.2fx\n' "$n" "$(ratio bare1 "bare$n")"
    fi
  done
  if [ "$has_jobs" = 1 ]; then
    bare_scale=$(ratio bare1 "bare$cores") tree_scale=$(ratio tree1 "tree$cores")
    share=$(awk -v t="$tree_scale" -v b="$bare_scale" 'BEGIN { printf "%.2f", t / b }')
    target "-r -j $cores scaling / bare loop's" "${share}x" ">= 0.9x" "$(at_most 0.9 "$share")" \
      "-r ${tree_scale}x, --files-from $(ratio list1 "list$cores")x, bare loop ${bare_scale}x over one thread"
  fi
  if command -v strace > /dev/null && [ "$has_jobs" = 1 ]; then
    # One open a file, whichever file: 2000 of the tree's, and 200 without a
    # report (text, and an MZ header alone).
    mkdir -p "$work/scale/none"
    for ((n = 0; n < 100; n++)); do
      echo "not an image $n" > "$work/scale/none/text$n"
      printf 'MZ%062d' 0 > "$work/scale/none/mz$n"
    done
    { head -n 2000 "$work/scale.list"; find "$work/scale/none" -type f; } > "$work/scale2200"
    strace -f -o "$work/strace.opens" -e trace=openat "$tool" -j 1 --escape \
      --files-from "$work/scale2200" > /dev/null 2>&1 || true
    opens=$(grep -F "$work/scale/" "$work/strace.opens" | grep -vc ENOENT || true)
    none_opens=$(grep -F "$work/scale/none/" "$work/strace.opens" | grep -vc ENOENT || true)
    echo "  opens by -j 1 of 2200 files: $opens, of which $none_opens for the 200 without a report"
    target "opens a file" "$(awk -v o="$opens" 'BEGIN { printf "%.2f", o / 2200 }')" "1" \
      "$([ "$opens" = 2200 ] && echo 1 || echo 0)" \
      "strace -e trace=openat; files without a report $(awk -v o="$none_opens" 'BEGIN { printf "%.2f", o / 200 }') a file"
  fi
  rm -rf "$work/scale"
fi

# --- Memory and file size ----------------------------------------------------------------
if want memory; then
  echo
  echo "== memory"
  peak() { /usr/bin/time -f %M "$@" 2>&1 > /dev/null | tail -n 1; }
  if [ -x /usr/bin/time ]; then
    head -n 100 "$work/corpus" > "$work/first100"
    echo "  peak resident: $(peak "$tool" --escape --files-from "$work/first100") KiB over 100 files," \
      "$(peak "$tool" --escape --files-from "$work/corpus") KiB over $files," \
      "$(peak "$tool" --escape --files-from "$work/steady") KiB over $steady"
    if [ "$has_jobs" = 1 ] && [ -d "$work/tree" ]; then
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
fi

if want size; then
  signed_fixture="$build/fixtures/generated/sig-plain-32.exe"
  if [ -f "$signed_fixture" ]; then
    python3 bench/make_sparse.py "$signed_fixture" "$work/giant.exe" $((1 << 30))
    python3 bench/make_sparse.py "$signed_fixture" "$work/natural.exe" \
      "$(($(stat -c %s "$signed_fixture") + 4096))"
    for f in giant natural; do repeat_to <(echo "$work/$f.exe") 500 > "$work/$f.list"; done
    "$tool" --escape "$work/giant.exe" | grep -q SignatureInfo || fail "the 1 GiB image lost its signature"
    cpu=$(pin_cpu)
    group "file size: a signed image, 500 reports, one process pinned to CPU $cpu"
    add natural "at its natural size" 500 "$tool" --escape --files-from "$work/natural.list"
    add giant "grown to 1 GiB (sparse)" 500 "$tool" --escape --files-from "$work/giant.list"
    run_group "$cpu"
    r=$(ratio giant natural)
    target "1 GiB image / its natural size" "${r}x" "<= 1.2x" "$(at_most "$r" 1.2)" "$(rounds_of giant natural)"
  fi
fi

# --- The DLL under Wine --------------------------------------------------------------------
if want wine; then
  win32="$build/win32"
  if [ -x "$win32/barecalls.exe" ] && [ -f "$win32/tolmark.nbx" ] && command -v wine > /dev/null; then
    export WINEPREFIX="$wine_prefix" WINEARCH=win32 WINEDEBUG=-all
    unset DISPLAY WAYLAND_DISPLAY
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      echo
      echo "creating the bench's Wine prefix $WINEPREFIX"
      WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i > /dev/null 2>&1
      wineserver -w
    fi
    [ -f "$WINEPREFIX/system.reg" ] || fail "no Wine prefix at $WINEPREFIX"
    sed 's|^|Z:|' "$work/corpus" > "$work/wincorpus"
    # The services the plugin asks about each file under Wine, where its own
    # reading finds something for them (the native report shows what): the
    # runtime shim for a .NET section, the version services for a version
    # block, the signature services for a signature.
    checked "$work/native.lines" "$tool" "${serial[@]}" --escape --files-from "$work/corpus"
    sed 's/^[^\t]*\t//' "$work/native.lines" | paste -d '\t' - "$work/wincorpus" | awk -F'\t' '{
      services = ""
      if (index($1, "[.NET]")) services = services "r"
      if (index($1, "[StringFileInfo]") || index($1, "[FixedFileInfo]")) services = services "v"
      if (index($1, "[SignatureInfo]")) services = services "s"
      print services "\t" $2 }' > "$work/winplan"
    : > "$work/empty"
    passes=3
    # wine_group KEY TITLE [CPU]: the DLL in nbxhost and barecalls, $passes
    # passes over the corpus in one process, and each started on no file; the
    # server started afresh, and with CPU it and every client pinned to it
    wine_group() {
      local key=$1 title=$2 cpu=${3:-}
      wineserver -k 2> /dev/null || true # this prefix's server, from an earlier group
      wineserver -w
      [ -z "$cpu" ] || taskset -pc "$cpu" $$ > /dev/null
      wineserver -p
      wine_started=1
      group "$title"
      add "${key}dll" "DLL in nbxhost --repeat $passes" $((files * passes)) \
        wine "$win32/nbxhost.exe" --repeat "$passes" --escaped --files-from "$work/wincorpus" \
        "$win32/tolmark.nbx"
      add "${key}bare" "barecalls --plan: the services the plugin asks" $((files * passes)) \
        wine "$win32/barecalls.exe" --repeat "$passes" --plan "$work/winplan"
      add "${key}all" "barecalls: every service for every file" $((files * passes)) \
        wine "$win32/barecalls.exe" --repeat "$passes" "$work/wincorpus"
      add "${key}dll0" "nbxhost on no file (start-up)" 0 wine "$win32/nbxhost.exe" "$win32/tolmark.nbx"
      add "${key}bare0" "barecalls on no file (start-up)" 0 wine "$win32/barecalls.exe" "$work/empty"
      run_group "$cpu"
    }
    wine_group free "the DLL under Wine, unpinned: $passes x $files files in one process"
    cpu=$(pin_cpu)
    wine_group pinned "the DLL under Wine, wineserver and client pinned to CPU $cpu" "$cpu"
    wineserver -k 2> /dev/null || true
    wine_started=
    pinned_ratio=$(ratio pinneddll pinnedbare pinneddll0 pinnedbare0)
    echo "  the DLL over the services it asks, start-up taken off, round by round:" \
      "$(paired pinneddll pinnedbare pinneddll0 pinnedbare0 | awk '{ print $1 " (" $2 "-" $3 ")" }') pinned," \
      "$(paired freedll freebare freedll0 freebare0 | awk '{ print $1 " (" $2 "-" $3 ")" }') unpinned;" \
      "over every service for every file $(ratio pinneddll pinnedall pinneddll0 pinnedbare0) pinned"
    echo "  spread, (max - min) / median: DLL $(spread pinneddll) pinned, $(spread freedll) unpinned;" \
      "barecalls $(spread pinnedbare) pinned, $(spread freebare) unpinned; pinned runs take" \
      "$(awk -v a="${med[pinneddll]}" -v b="${med[freedll]}" 'BEGIN { printf "%.2f", a / b }')x the time of unpinned ones"
    target "DLL under Wine / barecalls, pinned" "${pinned_ratio}x" "<= 1.15x" \
      "$(at_most "$pinned_ratio" 1.15)" \
      "$(rounds_of pinneddll pinnedbare pinneddll0 pinnedbare0) pinned, $(rounds_of freedll freebare freedll0 freebare0 | sed 's/rounds //') unpinned"
  else
    target "DLL under Wine / barecalls, pinned" "no Wine" "<= 1.15x" 0 "the DLL or Wine is missing"
  fi
fi

# --- The other benchmarks ---------------------------------------------------------------------
if want others; then
  for script in verify parallel; do
    if [ -f "bench/$script.sh" ]; then
      echo
      echo "== bench/$script.sh"
      # Its status decides; what it writes on standard error is shown.
      status=0
      bash "bench/$script.sh" "$build" 2>&1 | sed 's/^/  /' || status=$?
      [ "$status" -eq 0 ] || fail "bench/$script.sh (status $status)"
      target "bench/$script.sh" ran "" 1 "its figures above"
    fi
  done
fi

if want core; then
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
  else
    echo
    echo "== in-process benchmarks: not built (no Google Benchmark found when configured: libbenchmark-dev)"
  fi
fi

echo
echo "== targets, from this run; load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-40s %-9s %-9s %-8s %s\n' target figure goal verdict note
printf '%s\n' "${targets[@]}"
echo "${#targets[@]} targets, $((${#targets[@]} - unmet)) met"
if [ "${BENCH_STRICT:-0}" = 1 ] && [ "$unmet" -gt 0 ]; then exit 3; fi
