#!/usr/bin/env bash
# Sets up what is missing, builds, and runs every test, one phase after the
# other: the source format check; the manual pages' check; the full suite;
# the whole suite again (end-to-end runs included, with the sanitizer build
# of updater inside the simulated appliance) under AddressSanitizer and
# UndefinedBehaviorSanitizer; the fuzz smoke; the
# AArch64 build's tests in the emulated AArch64 appliance; the Debian
# packages.  Each phase prints a banner, its
# full transcript goes to build/test-logs/<phase>.log, and a table at the end
# gives each phase's result, tests run, passed and skipped, and time.  Exits
# non-zero when a phase failed (the remaining phases still run, so the table
# shows them all).
#   scripts/test.sh [-v] [PHASE...]
#     PHASE    run only these phases (default: all, in the order below)
#     -v       show the whole transcript, not only what matters
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
logs="$top/build/test-logs"
verbose=0

# --- the phases: each is a function; the runner below does the rest -------

phase_native() {
  "$top/scripts/build.sh" main
  cd "$top/build/main" && ctest --output-on-failure -j "$jobs" --timeout 300
}

phase_asan() {
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  "$top/scripts/build.sh" asan -DUPDATER_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
  cd "$top/build/asan" && ctest --output-on-failure -j "$jobs" --timeout 300
}

# Every parser's target about 5 seconds over its seed corpus (clang build in
# build/fuzz); any crash, leak or sanitizer report fails.
phase_fuzz() {
  "$top/fuzz/run-all.sh" 5
}

# The appliance's CPU: the AArch64 build of everything, and in the emulated
# AArch64 appliance (a real arm64 kernel and userland under
# qemu-system-aarch64) every unit test, the simulated appliance's own tests
# and the end-to-end runs of the flash phase, the eMMC steps, the
# eligibility check and the hooks (README; --all there runs every test).
phase_aarch64() {
  "$top/scripts/test-aarch64.sh"
}

# The .deb packages of both architectures from the trees built above:
# lintian, then installed into a scratch root and their files checked.
phase_package() {
  "$top/scripts/package.sh"
}

# Every C++ source as the root .clang-format has it.
phase_format() {
  "$top/scripts/format.sh" --check
}

# Every manual page renders without a warning (man, mandoc).
phase_docs() {
  "$top/scripts/check-docs.sh"
}

# name, function, title, in the order they run
PHASES=(
  "format|phase_format|source format (clang-format)"
  "docs|phase_docs|manual pages (man --warnings, mandoc -T lint)"
  "native|phase_native|native build, all tests"
  "asan|phase_asan|ASan/UBSan build, all tests"
  "fuzz|phase_fuzz|fuzz smoke"
  "aarch64|phase_aarch64|AArch64 build, tests in the emulated AArch64 appliance"
  "package|phase_package|Debian packages (amd64, arm64): lintian, install check"
)

# --- the runner -------------------------------------------------------------

declare -a summary=()
failed=()
number=0

# Tests run, passed and skipped in a transcript: ctest's closing line ("95%
# tests passed, 2 tests failed out of 40", summed when a phase runs ctest more
# than once) with its list of skipped tests, and the fuzz targets' result
# lines ("... execs ... s  clean").
count_tests() {
  local log=$1 run=0 failed=0 t f
  while read -r f t; do
    run=$((run + t))
    failed=$((failed + f))
  done < <(sed -nE 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+).*/\1 \2/p' "$log")
  local skipped clean dirty
  skipped=$(grep -cE '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$log" || true)
  clean=$(grep -cE ' execs +[0-9?]+ s  clean$' "$log" || true)
  dirty=$(grep -cE ' execs +[0-9?]+ s  FAILED' "$log" || true)
  run=$((run + clean + dirty))
  failed=$((failed + dirty))
  if ((run == 0)); then
    echo "- - -"
  else
    echo "$run $((run - failed - skipped)) $skipped"
  fi
}

# What a phase shows on the terminal: everything but the routine lines (build
# steps, tests starting and passing); the transcript keeps them.
show() {
  if ((verbose)); then
    cat
  else
    grep --line-buffered -vE \
      -e '^\[ *[0-9]+%\] ' \
      -e '^ *Start +[0-9]+: ' \
      -e '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* +Passed +[0-9.]+ sec$' \
      -e '^(Consolidate compiler generated dependencies|Scanning dependencies) ' \
      -e '^gmake(\[[0-9]+\])?: (Entering|Leaving) directory' || true
  fi
}

# run_phase NAME TITLE FUNCTION: banner, the phase (its output filtered to
# the terminal and whole in its log), then one row of the summary.
run_phase() {
  local name=$1 title=$2 fn=$3 log="$logs/$1.log" rc started elapsed
  number=$((number + 1))
  printf '\n==== [%d/%d] %s: %s ====\n' "$number" "$total" "$name" "$title"
  printf '     (transcript: %s)\n' "${log#"$top"/}"
  started=$SECONDS
  set +e
  ( set -e; "$fn" ) 2>&1 | tee "$log" | show
  rc=${PIPESTATUS[0]}
  set -e
  elapsed=$((SECONDS - started))
  local run passed skipped result
  read -r run passed skipped < <(count_tests "$log")
  if ((rc == 0)); then
    result=passed
  else
    result="FAILED ($rc)"
    failed+=("$name")
  fi
  printf -- '---- %s: %s in %d:%02d\n' "$name" "$result" $((elapsed / 60)) $((elapsed % 60))
  summary+=("$name|$result|$run|$passed|$skipped|$((elapsed / 60)):$(printf %02d $((elapsed % 60)))")
}

print_summary() {
  local row name result run passed skipped time
  printf '\n==== summary ====\n'
  printf '%-10s %-12s %8s %8s %8s %8s\n' phase result tests passed skipped time
  for row in "${summary[@]}"; do
    IFS='|' read -r name result run passed skipped time <<<"$row"
    printf '%-10s %-12s %8s %8s %8s %8s\n' "$name" "$result" "$run" "$passed" "$skipped" "$time"
  done
  printf 'transcripts: %s/\n' "${logs#"$top"/}"
}

selected=()
for arg in "$@"; do
  case $arg in
    -v|--verbose) verbose=1 ;;
    -h|--help)
      sed -n '2,/^set -euo/p' "$0" | sed -e '/^set -euo/d' -e 's/^# \{0,1\}//'
      printf 'phases:\n'
      for p in "${PHASES[@]}"; do IFS='|' read -r n _ t <<<"$p"; printf '  %-10s %s\n' "$n" "$t"; done
      exit 0 ;;
    -*) echo "test.sh: unknown option $arg (see --help)" >&2; exit 2 ;;
    *) selected+=("$arg") ;;
  esac
done

todo=()
for p in "${PHASES[@]}"; do
  IFS='|' read -r n _ _ <<<"$p"
  if ((${#selected[@]} == 0)) || [[ " ${selected[*]} " == *" $n "* ]]; then todo+=("$p"); fi
done
for s in "${selected[@]}"; do
  found=0
  for p in "${PHASES[@]}"; do [[ ${p%%|*} == "$s" ]] && found=1; done
  ((found)) || { echo "test.sh: no phase named $s (see --help)" >&2; exit 2; }
done
total=${#todo[@]}

mkdir -p "$logs"
printf '==== setup ====\n'
if ! "$top/scripts/setup.sh"; then
  echo "test.sh: setup failed; nothing was built or run" >&2
  exit 1
fi

for p in "${todo[@]}"; do
  IFS='|' read -r n fn t <<<"$p"
  run_phase "$n" "$t" "$fn"
done

print_summary
if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all tests passed"
