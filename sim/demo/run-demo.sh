#!/usr/bin/env bash
# Runs the upgrade demo on the simulated appliance.
#   sim/demo/run-demo.sh BUILD_DIR [--emmc] [--fail-flash]
#     --emmc        an eMMC-boot model (support_emmc_boot="yes", boot partition /dev/sda4)
#     --fail-flash  a flash write fault in the middle of the flash phase, to show the rollback
#     --keep        keep the appliance's temporary tree (its path is printed)
set -euo pipefail
build=${1:?usage: run-demo.sh BUILD_DIR [--emmc] [--fail-flash]}
shift
if [ "$(id -u)" != 0 ]; then
  echo "run-demo: the simulated appliance needs root (namespaces, loop devices, FUSE)" >&2
  exit 1
fi
demo="$build/sim/demo/appliance-demo"
if [ ! -x "$demo" ]; then
  echo "run-demo: $demo is not built (scripts/build.sh builds it)" >&2
  exit 1
fi
exec "$demo" "$@"
