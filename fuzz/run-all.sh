#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan, UBSan) into build/fuzz and
# runs every one of them for SECONDS (default 60) over its committed seed
# corpus plus a working corpus under build/fuzz/work/ that grows from run to
# run.  Prints one line per target (executions, seconds, result) and writes
# them to build/fuzz/results.txt; exits non-zero when a target crashed,
# leaked, hit undefined behaviour or broke one of its invariants (the input
# is kept under build/fuzz/findings/).
#   fuzz/run-all.sh [SECONDS] [target...]
#   JOBS=n   targets run at once (default: one per processor)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
build="$top/build/fuzz"
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
(( jobs >= 1 )) || jobs=1

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_WERROR=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DUPDATER_FUZZ=ON \
  -DUPDATER_BUILD_SIM=OFF -DUPDATER_BUILD_TESTS=OFF >/dev/null
if (($#)); then
  targets=("$@")
else
  mapfile -t targets < <(cd "$top/fuzz/corpus" && ls -d fuzz_* | sort)
fi
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target "${targets[@]}" >/dev/null

# Scratch files of the targets go to a tmpfs when there is one: the
# key-value rewrites force every file to disk.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

mkdir -p "$build/findings" "$build/logs"
run_one() {
  local t=$1 work="$build/work/$1" log="$build/logs/$1.log"
  mkdir -p "$work"
  local rc=0
  "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$t-" \
    "$work" "$top/fuzz/corpus/$t" >"$log" 2>&1 || rc=$?
  local execs secs
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  if ((rc == 0)) && ! grep -qE '^(==[0-9]+==ERROR|SUMMARY: )' "$log"; then
    printf '%-24s %12s execs %6s s  clean\n' "$t" "${execs:-?}" "${secs:-?}"
  else
    printf '%-24s %12s execs %6s s  FAILED (see %s)\n' "$t" "${execs:-?}" "${secs:-?}" "$log"
  fi
}

results="$build/results.txt"
: >"$results"
running=0
for t in "${targets[@]}"; do
  run_one "$t" >>"$results" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
done
wait
sort -o "$results" "$results"
cat "$results"
if grep -q FAILED "$results"; then
  echo "fuzz: a target failed" >&2
  exit 1
fi
