#!/usr/bin/env bash
# Sets up what is missing, builds, and runs every test: the full suite, then
# the whole suite again (end-to-end runs included, with the sanitizer build of
# updater inside the simulated appliance) under AddressSanitizer and
# UndefinedBehaviorSanitizer, the fuzz smoke, and the AArch64 unit tests.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
jobs=$(nproc 2>/dev/null || echo 2)

"$top/scripts/build.sh" main
(cd "$top/build/main" && ctest --output-on-failure -j "$jobs" --timeout 300)

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$top/scripts/build.sh" asan -DUPDATER_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
(cd "$top/build/asan" && ctest --output-on-failure -j "$jobs" --timeout 300)
unset ASAN_OPTIONS UBSAN_OPTIONS
# Fuzz smoke: every parser's target about 5 seconds over its seed corpus
# (clang build in build/fuzz); any crash, leak or sanitizer report fails.
"$top/fuzz/run-all.sh" 5
# The appliance's CPU: cross build, unit tests under qemu-user (tests that
# need MTD ioctls, the sandbox or threads are native only, see README).
"$top/scripts/build-aarch64.sh"
(cd "$top" && ctest --preset aarch64 -j "$jobs" --timeout 120)
echo "all tests passed"
