#!/usr/bin/env bash
# Runs the upgrade demo of a build on the simulated appliance.
#   sim/demo/run-demo.sh BUILD_DIR [OPTION...]
# (scripts/demo.sh builds what the demo needs and calls this.)
set -euo pipefail

usage() {
  cat <<'USAGE'
usage: sim/demo/run-demo.sh BUILD_DIR [--emmc] [--fail-flash] [--keep] [--report FILE] [--updater PATH]
An upgrade you can watch: the updater of BUILD_DIR upgrades a simulated NXM
appliance (private namespaces, flash simulator, loop devices); nothing on this
machine outside a temporary directory is touched.  Needs root.
  --emmc         the eMMC-boot model: its boot images live on the boot partition /dev/sda4
  --fail-flash   a flash write fault in the middle of the flash phase, to show the rollback
  --keep         keep the appliance's temporary tree (its path is printed)
  --report FILE  where the HTML report of the run goes (default: BUILD_DIR/demo-report.html)
  --updater PATH run another build of the updater
  -h, --help     this text
USAGE
}

for arg in "$@"; do
  case $arg in
    -h|--help) usage; exit 0 ;;
  esac
done
if (($# == 0)); then
  usage >&2
  exit 2
fi
build=$1
shift
if [ ! -d "$build" ]; then
  echo "run-demo: $build is not a build directory" >&2
  usage >&2
  exit 2
fi
if [ "$(id -u)" != 0 ]; then
  echo "run-demo: the simulated appliance needs root (namespaces, loop devices, FUSE)" >&2
  exit 1
fi
demo="$build/sim/demo/appliance-demo"
if [ ! -x "$demo" ]; then
  echo "run-demo: $demo is not built (scripts/demo.sh builds it)" >&2
  exit 1
fi
report=()
[[ " $* " == *" --report "* ]] || report=(--report "$(cd "$build" && pwd)/demo-report.html")
exec "$demo" "${report[@]}" "$@"
