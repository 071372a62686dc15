#!/usr/bin/env bash
# Sets up what is missing, builds, and runs the main job.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" main
if [ -x "$top/sim/demo/run-demo.sh" ]; then
  exec "$top/sim/demo/run-demo.sh" "$top/build/main" "$@"
fi
echo "The simulated appliance is not built yet; showing the program's usage."
"$top/build/main/updater/updater" -h
