#!/usr/bin/env bash
# Runs every fuzz target for SECONDS (default 20), all at once, each seeded
# from the generated fixtures: fuzz/run.sh FUZZ_BUILD FIXTURES [SECONDS]
# A crash leaves its input in FUZZ_BUILD/findings/ and fails the run.
set -uo pipefail
build=$1 fixtures=$2 seconds=${3:-20}
findings="$build/findings"
mkdir -p "$findings"
status=0
pids=()
for target in "$build"/fuzz/fuzz_*; do
  name=$(basename "$target")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=65536 -timeout=10 \
    -artifact_prefix="$findings/$name-" -print_final_stats=1 "$corpus" "$fixtures" \
    > "$build/$name.log" 2>&1 &
  pids+=("$!:$name")
done
for entry in "${pids[@]}"; do
  pid=${entry%%:*} name=${entry#*:}
  if wait "$pid"; then
    runs=$(grep -m1 'stat::number_of_executed_units' "$build/$name.log" | awk '{print $2}')
    echo "$name: ${runs:-?} executions in ${seconds}s, no crash"
  else
    status=1
    echo "$name: FAILED"; grep -m5 -E 'ERROR|SUMMARY|runtime error' "$build/$name.log"
  fi
done
exit $status
