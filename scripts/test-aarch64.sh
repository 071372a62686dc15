#!/usr/bin/env bash
# Builds everything for AArch64 and runs its tests inside the emulated AArch64
# appliance (scripts/aarch64-guest.sh: a real arm64 kernel and Debian
# userland under qemu-system-aarch64).
#   scripts/test-aarch64.sh [options] [CTEST-ARG...]
#     (no CTEST-ARG)  the gate that scripts/test.sh runs: every test but the
#                     end-to-end ones (unit tests, the simulated appliance's
#                     own: flash simulator, sandbox, patch builder, demo;
#                     mkpatch) and the end-to-end runs of
#                     the flash write and its rollback, the eMMC steps, the
#                     eligibility check and the hooks
#     --all           the whole suite: every test, as natively
#     CTEST-ARG...    given to ctest instead of the selection, e.g.
#                     -R '^FlashPhase\.ResizeMovesTheFollowingPartition$'
#     --smp N, --mem MIB, --timeout SEC   passed to aarch64-guest.sh
#     --no-build      use build/aarch64 as it is
#     --log FILE      the guest's console (default build/aarch64-guest/tests.log)
# Prints the number of tests run and passed; exits non-zero when one failed.
set -euo pipefail
# One block, read whole before it runs: editing this file during a run is safe.
{
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/aarch64"
guest_args=()
all=0
do_build=1
log="$top/build/aarch64-guest/tests.log"
ctest_args=()
while (($#)); do
  case $1 in
    --all) all=1; shift ;;
    --no-build) do_build=0; shift ;;
    --log) log=$(realpath -m -- "${2:?--log needs a file}"); shift 2 ;;
    --smp|--mem|--timeout) guest_args+=("$1" "${2:?$1 needs a value}"); shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    *) ctest_args+=("$1"); shift ;;
  esac
done

# The end-to-end runs of the gate, by test suite: the flash phase (write,
# verify, rollback, bad FIS directory), the eMMC steps and their failures,
# every eligibility finding, the pre and post hooks.
E2E_GATE='^(FlashPhase[./]|UpgradeEmmc\.|Steps/UpgradeEmmcFailure\.|Eligibility|HooksPre|HooksPost)'

# ctest's time-out for one test program: emulation is some 20 times slower.
per_test=1500
ctest_cmd=(ctest --output-on-failure --timeout "$per_test")

if ((do_build)); then
  "$top/scripts/build-aarch64.sh"
  # The updater a patch carries, checked in the guest with only its C library.
  (cd "$top" && cmake --preset aarch64-patch >/dev/null && cmake --build --preset aarch64-patch >/dev/null) ||
    { echo "test-aarch64: the patch build of the updater (preset aarch64-patch) failed" >&2; exit 1; }
fi
patch_updater="$top/build/aarch64-patch/updater/updater"
[ -d "$build" ] || { echo "test-aarch64: no AArch64 build tree at $build" >&2; exit 1; }

smp=$(nproc 2>/dev/null || echo 2)
for ((i = 0; i < ${#guest_args[@]}; i += 2)); do
  [ "${guest_args[i]}" = --smp ] && smp=${guest_args[i + 1]}
done
jobs=(-j "$smp")

# One guest run: the ctest runs one after the other, each one's status kept.
script=$(mktemp "$build/guest-tests.XXXXXX")
trap 'rm -f "$script"' EXIT
{
  echo 'rc=0'
  if ((${#ctest_args[@]})); then
    echo "echo '== aarch64 guest: ctest ${ctest_args[*]//\'/} =='"
    printf '%q ' "${ctest_cmd[@]}" "${jobs[@]}" "${ctest_args[@]}"; echo '|| rc=1'
  elif ((all)); then
    echo "echo '== aarch64 guest: the whole suite =='"
    printf '%q ' "${ctest_cmd[@]}" "${jobs[@]}"; echo '|| rc=1'
  else
    echo "echo '== aarch64 guest: unit tests, flash simulator, sandbox, patch builder, demo (every label but e2e) =='"
    printf '%q ' "${ctest_cmd[@]}" "${jobs[@]}" -LE '^e2e$'; echo '|| rc=1'
    echo "echo '== aarch64 guest: end-to-end gate (flash phase, eMMC steps, eligibility, hooks) =='"
    printf '%q ' "${ctest_cmd[@]}" "${jobs[@]}" -L '^e2e$' -R "$E2E_GATE"; echo '|| rc=1'
    if [ -x "$patch_updater" ]; then
      echo "echo '== aarch64 guest: the patch build of the updater with only its C library =='"
      printf '%q ' bash "$top/scripts/check-patch-build.sh" "$patch_updater"; echo '|| rc=1'
    fi
  fi
  echo 'exit $rc'
} >"$script"

set +e
(cd "$build" && "$top/scripts/aarch64-guest.sh" "${guest_args[@]}" --log "$log" -- bash "$script")
rc=$?
set -e

# ctest's closing lines ("97% tests passed, 1 tests failed out of 30"), summed.
read -r run failed < <(sed -nE 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+).*/\2 \1/p' "$log" |
  awk '{ r += $1; f += $2 } END { print r + 0, f + 0 }')
echo "aarch64 guest: $run tests run, $((run - failed)) passed, $failed failed (console: ${log#"$top"/})"
if ((rc == 0 && run == 0)); then
  echo "test-aarch64: no test ran" >&2
  exit 1
fi
exit "$rc"
}
