#!/usr/bin/env bash
# The differential run: structure-aware mutants of the generated files and of
# Debian's images, each described by the Linux tool and by the platform's own
# services under 32-bit Wine (the test-only DLL without its guard, run in the
# test host crash-isolated), the reports compared file by file and every
# difference explained by a known Wine deviation (wine_deviations.txt) or
# listed. The DLL with its guard goes over the same mutants, to show that it
# never takes the host down; Wine's loader is asked about each mutant
# (nbxhost --loader) and its answer set beside our loader model's.
#
#   bash tests/mutants/run.sh [--count N] [--seed S] [--jobs J] [--sanitize [TOOL]]
#   bash tests/mutants/run.sh --ci            the bounded set the tests run
#   bash tests/mutants/run.sh --regen NAME... the named mutants alone
#   bash tests/mutants/run.sh --inputs LIST   mutants of LIST's files alone
#                                             (TAG<TAB>PATH or PATH a line)
#
# --sanitize also runs the sanitizer build's tool (build-sanitize/tolmark by
# default) over the same mutants and counts its reports; --no-dll leaves the
# DLL out. Fails on any host crash, tool crash or sanitizer report, on more
# unexplained differences than allowed (0.3% of the mutants compared; none in
# the fixed set of --ci), and, with --ci, on a rule that explains nothing. The mutants, both builds' reports and the summary stay in
# the output directory (build/mutants/run, or build/mutants/ci).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

# Unexplained differences allowed, as a share of the mutants compared (the
# damaged names of the signer certificate that Wine's crypt32 renders
# otherwise stand among them); host crashes and sanitizer reports allowed are
# 0 and not to be set.
allowed_share=0.3
ci_count=500
ci_seed=20270117

count=4000 seed=1 jobs=2 ci=0 dll=1 sanitize="" out="" regen=() inputs=""
while [ $# -gt 0 ]; do
  case $1 in
    --count) count=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --inputs) inputs=$2; shift 2 ;;
    --ci) ci=1; shift ;;
    --no-dll) dll=0; shift ;;
    --sanitize)
      if [ $# -gt 1 ] && [ "${2#--}" = "$2" ]; then sanitize=$2; shift 2; else sanitize=default; shift; fi ;;
    --regen)
      shift
      while [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; do regen+=("$1"); shift; done ;;
    -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ "$ci" -eq 1 ] && count=$ci_count seed=$ci_seed

build=${TOLMARK_BUILD:-$root/build}
build=$(cd "$build" && pwd)
win32=${TOLMARK_WIN32:-$build/win32}
tool=${TOLMARK_TOOL:-$build/tolmark}
fixtures=${TOLMARK_FIXTURES:-$build/fixtures}
mutate=${TOLMARK_MUTATE:-$build/tests/mutate}
model=${TOLMARK_LOADER_MODEL:-$build/tests/loader_model}
debian=${TOLMARK_DEBIAN_DIR:-$root/build/debian}
[ "$sanitize" = default ] && sanitize="$root/$(basename "$build")-sanitize/tolmark"
if [ -z "$out" ]; then
  if [ "$ci" -eq 1 ]; then out="$build/mutants/ci"; else out="$build/mutants/run"; fi
fi
for f in "$tool" "$mutate" "$model" ${sanitize:+"$sanitize"}; do
  [ -x "$f" ] || { echo "run.sh: $f is not built" >&2; exit 2; }
done
if [ "$dll" -eq 1 ]; then
  export TOLMARK_BUILD=$build TOLMARK_WIN32=$win32
  source "$root/tests/e2e/wine_env.sh"
  unguarded="$win32/tolmark-unguarded.nbx"
  [ -f "$host" ] && [ -f "$plugin" ] && [ -f "$unguarded" ] ||
    { echo "run.sh: no DLLs and host in $win32" >&2; exit 2; }
  [ -f "$WINEPREFIX/system.reg" ] || bash "$root/tests/e2e/wine_prefix.sh" > /dev/null
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)
files="$out/files"
out_dir=$out
work="$out/work"
rm -rf "$files" "$work"
mkdir -p "$files" "$work"

# The inputs: the pinned real images, then every generated file; or the
# files of --inputs alone.
if [ -n "$inputs" ]; then
  grep -v '^#' "$inputs" | sed "s|@DEBIAN@|$debian|" | while IFS= read -r line; do
    case $line in
      *$'\t'*) printf '%s\n' "$line" ;;
      ?*) printf 'in.%s\t%s\n' "$(basename "$line")" "$line" ;;
    esac
  done > "$out/inputs.tsv"
else
  {
  grep -v '^#' "$here/inputs.txt" | sed "s|@DEBIAN@|$debian|" | while IFS=$'\t' read -r tag path; do
    if [ -f "$path" ]; then printf '%s\t%s\n' "$tag" "$path"; else echo "run.sh: left out: $path" >&2; fi
  done
  while IFS= read -r name; do
    printf 'gen.%s\t%s\n' "$name" "$fixtures/generated/$name"
  done < "$fixtures/generated/list.txt"
} > "$out/inputs.tsv"
fi

if [ ${#regen[@]} -gt 0 ]; then
  : > "$files/manifest.tsv"
  "$mutate" --inputs "$out/inputs.tsv" --out "$files" --regen "${regen[@]}"
else
  "$mutate" --inputs "$out/inputs.tsv" --out "$files" --seed "$seed" --count "$count"
  if [ "$ci" -eq 1 ]; then
    # With the drawn mutants, at least one that each listed deviation explains.
    grep -v '^#' "$here/ci_witnesses.txt" | cut -f1 | grep -vxF -f <(cut -f1 "$files/manifest.tsv") |
      xargs -r "$mutate" --inputs "$out/inputs.tsv" --out "$files" --regen ||
      { echo "FAIL: a mutant of ci_witnesses.txt cannot be made again; pick new ones" >&2; exit 1; }
  fi
fi
unwitnessed=()
if [ "$ci" -eq 1 ]; then
  # A signed image whose certificate table starts at 2 GiB: a sparse file,
  # made here rather than mutated (the mutator would write every byte).
  giant=gen.sig-plain-32.exe__table-at-2-gib
  rc=0
  python3 "$here/giant_witness.py" "$fixtures/generated/sig-plain-32.exe" "$files/$giant" || rc=$?
  if [ "$rc" -eq 0 ]; then
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$giant" gen.sig-plain-32.exe \
      "$fixtures/generated/sig-plain-32.exe" witness witness.table-offset \
      'certificate table moved to 0x80000000' >> "$files/manifest.tsv"
  else
    rm -f "$files/$giant"
    unwitnessed+=(--unwitnessed "cert-table-from-2-gib:this filesystem cannot hold a sparse file of 2 GiB (giant_witness.py: $rc)")
  fi
fi
mv "$files/manifest.tsv" "$out/manifest.tsv"
cut -f1 "$out/manifest.tsv" | sed "s|^|$files/|" > "$work/list.txt"
total=$(wc -l < "$work/list.txt")
echo "mutants: $total (seed $seed) in $files"

# Each runner takes a list of files and prints one line a file.
# The tool runs one file at a time, so that a crash falls on the file after
# its last line; its lines start with the name and a tab.
run_tool() { set -o pipefail; "$tool" -j1 --escape --files-from "$1" | cut -f2-; }
# Wine's debugger is kept out of the runs: it would write its dump into the
# reports. A file that takes the host down is run once more with it, for the
# dump alone.
run_dll() {
  sed 's|^|Z:|' "$1" > "$1.win"
  WINEDLLOVERRIDES="winedbg.exe=d" wine "$host" --escaped --files-from "$1.win" "$plugin"
}
# The platform's services asked directly: the DLL without its guard.
run_platform() {
  sed 's|^|Z:|' "$1" > "$1.win"
  WINEDLLOVERRIDES="winedbg.exe=d" wine "$host" --escaped --files-from "$1.win" "$unguarded"
}
# Wine's loader, and our model of it.
run_loader() {
  sed 's|^|Z:|' "$1" > "$1.win"
  WINEDLLOVERRIDES="winedbg.exe=d" wine "$host" --loader --files-from "$1.win"
}
run_model() { "$model" --files-from "$1"; }
run_sanitized() {
  set -o pipefail
  ASAN_OPTIONS=detect_leaks=1:exitcode=86:abort_on_error=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=86 "$sanitize" -j1 --escape --files-from "$1" |
    cut -f2-
}
export -f run_tool run_dll run_platform run_loader run_model run_sanitized
export tool host plugin unguarded model sanitize

chunk=250
# resumable RUNNER LIST OUT: the runner over the list, a chunk at a time.
# Where the process dies or hangs, the lines it finished are kept (its output
# is buffered, so the last of them may be missing), the next file is run
# alone to tell the file that killed it from one whose line was lost, and
# the run goes on after it. A file that fails alone gets the line
# "!CRASH<TAB>status<TAB>message".
resumable() {
  local runner=$1 list=$2 out=$3
  local n start=1 rc k want
  n=$(wc -l < "$list")
  : > "$out"
  while [ "$start" -le "$n" ]; do
    sed -n "${start},$((start + chunk - 1))p" "$list" > "$out.list"
    want=$(wc -l < "$out.list")
    rc=0
    timeout -k 5 $((60 + want)) bash -c "$runner \"\$1\"" _ "$out.list" > "$out.part" 2> "$out.err" || rc=$?
    k=$(wc -l < "$out.part")
    if [ "$k" -ge "$want" ] && [ "$rc" -le 1 ]; then
      head -n "$want" "$out.part" >> "$out"
      start=$((start + want))
      continue
    fi
    if [ "$k" -ge "$want" ]; then
      # Every line written, and then the process failed (a leak found at
      # exit): file by file.
      while IFS= read -r f; do alone "$runner" "$f" "$out"; done < "$out.list"
      start=$((start + want))
      continue
    fi
    head -n "$k" "$out.part" >> "$out"
    alone "$runner" "$(sed -n "$((k + 1))p" "$out.list")" "$out"
    start=$((start + k + 1))
  done
}
alone() {
  local runner=$1 file=$2 out=$3 rc=0 message
  printf '%s\n' "$file" > "$out.one"
  timeout -k 5 60 bash -c "$runner \"\$1\"" _ "$out.one" > "$out.line" 2> "$out.lerr" || rc=$?
  if [ "$rc" -le 1 ] && [ "$(wc -l < "$out.line")" -eq 1 ]; then
    cat "$out.line" >> "$out"
    return
  fi
  message=$(grep -m1 -E 'ERROR: |runtime error|Sanitizer|Unhandled|fault|exception' "$out.lerr" ||
    head -n1 "$out.lerr" || true)
  message=$(printf '%s' "$message" | sed -E 's/ \(thread [0-9a-f]+\)//; s/, starting debugger\.\.\.//')
  [ "$rc" -eq 124 ] && message="no answer in 60 s"
  if [ "$runner" = run_dll ] || [ "$runner" = run_platform ]; then
    local which=$plugin dir=crashes
    [ "$runner" = run_platform ] && which=$unguarded dir=platform-crashes
    local log="$out_dir/$dir/${file##*/}.txt" frame
    mkdir -p "$out_dir/$dir"
    timeout -k 5 60 bash -c 'sed "s|^|Z:|" "$1" > "$1.win" && wine "$host" --escaped --files-from "$1.win" "$2"' \
      _ "$out.one" "$which" > "$log" 2>&1 || true
    frame=$(grep -m1 '^=>0' "$log" | sed -E 's/^=>0 0x[0-9a-f]+ //; s/\(.*\) \[[^]]*\]//; s/ \(0x[0-9a-f]+\)$//' || true)
    [ -n "$frame" ] && message="$message (at $frame)"
  fi
  printf '!CRASH\t%s\t%s\n' "$rc" "$(printf '%s' "$message" | tr '\t\r' '  ')" >> "$out"
}

# sharded RUNNER OUT: the runner over the mutants in `jobs` processes at once.
sharded() {
  local runner=$1 out=$2 i pids=()
  split -n "l/$jobs" -d -a 3 "$work/list.txt" "$work/$runner.shard."
  for part in "$work/$runner".shard.[0-9][0-9][0-9]; do
    resumable "$runner" "$part" "$part.out" &
    pids+=($!)
  done
  for i in "${pids[@]}"; do wait "$i"; done
  cat "$work/$runner".shard.[0-9][0-9][0-9].out > "$out"
}

start_time=$SECONDS
compare_args=(--manifest "$out/manifest.tsv" --files "$files" --rules "$here/wine_deviations.txt"
  --out "$out" --allowed-share "$allowed_share")
# The fixed set is a regression check: every difference there has its rule.
[ "$ci" -eq 1 ] && compare_args+=(--ci --allowed-share 0 ${unwitnessed[@]+"${unwitnessed[@]}"})
[ "$ci" -eq 1 ] || compare_args+=(--show 40)
if [ -n "$sanitize" ] && [ "$dll" -eq 0 ]; then
  # The sanitizer build alone: its reports stand for the tool's.
  sharded run_sanitized "$out/sanitized.txt"
  compare_args+=(--tool "$out/sanitized.txt" --sanitized "$out/sanitized.txt")
else
  resumable run_tool "$work/list.txt" "$out/tool.txt"
  compare_args+=(--tool "$out/tool.txt")
  if [ -n "$sanitize" ]; then
    sharded run_sanitized "$out/sanitized.txt"
    compare_args+=(--sanitized "$out/sanitized.txt")
  fi
fi
if [ "$dll" -eq 1 ]; then
  sharded run_platform "$out/platform.txt"
  sharded run_dll "$out/dll.txt"
  sharded run_loader "$out/loader.txt"
  resumable run_model "$work/list.txt" "$out/model.txt"
  compare_args+=(--platform "$out/platform.txt" --dll "$out/dll.txt" --loader "$out/loader.txt"
    --model "$out/model.txt")
fi
echo "ran in $((SECONDS - start_time)) s"
python3 "$here/compare.py" "${compare_args[@]}"
