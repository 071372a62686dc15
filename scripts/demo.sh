#!/usr/bin/env bash
# Sets up what is missing, builds the demo and only what it runs (the updater,
# the flash simulator, the appliance fixture; no test suite), and runs it on
# the simulated appliance.  The program never runs on this machine itself:
# without the simulated appliance there is no demo.
#   scripts/demo.sh [--aarch64] [--emmc] [--fail-flash] [--keep] [--report FILE]   (--help for more)
# --aarch64 builds the AArch64 tree (build/aarch64) and runs the demo inside
# the emulated AArch64 appliance (scripts/aarch64-guest.sh), with the same
# report.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/main"
aarch64=0
if [ "${1:-}" = --aarch64 ]; then
  aarch64=1
  build="$top/build/aarch64"
  shift
fi
for arg in "$@"; do
  case $arg in
    -h|--help)
      echo "usage: scripts/demo.sh [--aarch64] [--emmc] [--fail-flash] [--keep] [--report FILE] [--updater PATH]"
      echo "Builds the upgrade demo into build/main and runs it on the simulated appliance (as root)."
      echo "  --aarch64      the AArch64 build (build/aarch64), in the emulated AArch64 appliance"
      "$top/sim/demo/run-demo.sh" --help | sed -n "s|BUILD_DIR/|${build#"$top"/}/|; /^  -/p"
      exit 0 ;;
  esac
done

"$top/scripts/setup.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "demo: configuring $build"
  if ((aarch64)); then
    (cd "$top" && cmake --preset aarch64 >/dev/null)
  else
    cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_WERROR=ON >/dev/null
  fi
fi
if ! grep -q '^UPDATER_BUILD_SIM:BOOL=ON$' "$build/CMakeCache.txt"; then
  echo "demo: $build is configured without the simulated appliance (UPDATER_BUILD_SIM=OFF); there is no demo to run" >&2
  exit 1
fi
log="$build/demo-build.log"
echo "demo: building the demo, the updater and the flash simulator (log: $log)"
if ! cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target appliance-demo >"$log" 2>&1; then
  echo "demo: the build failed; the last lines of $log:" >&2
  tail -n 30 "$log" >&2
  exit 1
fi
if ((aarch64)); then
  exec "$top/scripts/aarch64-guest.sh" --build "$build" --log "$top/build/aarch64-guest/demo.log" -- \
    "$top/sim/demo/run-demo.sh" "$build" "$@"
fi
exec "$top/sim/demo/run-demo.sh" "$build" "$@"
