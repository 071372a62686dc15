#!/usr/bin/env bash
# Rehearses a patch directory you made (mkpatch) on the simulated appliance,
# as the upgrade service would run it, and writes the demo's HTML report of
# the run with the plan updater-plan made before it.
#   scripts/rehearse.sh [--aarch64] PATCH_DIR [--flash-image FILE [--erase-size BYTES]]
#       [--system-version FILE] [--system-info FILE] [--emmc] [--keep] [--report FILE]
#       [-- UPDATER_OPTION...]
# Needs root (namespaces, loop devices, FUSE).  The patch's own updater runs:
# an AArch64 patch is rehearsed with --aarch64, in the emulated AArch64
# appliance (scripts/aarch64-guest.sh), an amd64 build natively.  Exit
# status 0 when the patch upgraded the appliance (progress R:0), 1 when not
# (the report and the last lines say why), 2 for a usage error.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/main"
aarch64=0

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed -e '/^set -euo/d' -e 's/^# \{0,1\}//'
  echo "The options are appliance-demo's (sim/demo, --help there): --patch and what follows it."
}

if [ "${1:-}" = --aarch64 ]; then
  aarch64=1
  build="$top/build/aarch64"
  shift
fi
case ${1:-} in
  "" ) usage >&2; exit 2 ;;
  -h|--help) usage; exit 0 ;;
esac
patch=$1
shift
if [ ! -f "$patch/VERSION" ]; then
  echo "rehearse: $patch is not a patch directory (no VERSION)" >&2
  exit 2
fi
patch=$(cd "$patch" && pwd)
report=()
[[ " $* " == *" --report "* ]] || report=(--report "$build/rehearsal-report.html")

# The patch's program must be one this appliance can run.
if [ -f "$patch/updater" ]; then
  want='x86-64'
  ((aarch64)) && want='ARM aarch64'
  if ! file -L "$patch/updater" | grep -q "$want"; then
    echo "rehearse: $patch/updater is not an ${want} program: $(file -bL "$patch/updater")" >&2
    ((aarch64)) || echo "rehearse: an AArch64 patch is rehearsed with --aarch64" >&2
    exit 2
  fi
fi

"$top/scripts/setup.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "rehearse: configuring $build"
  if ((aarch64)); then
    (cd "$top" && cmake --preset aarch64 >/dev/null)
  else
    cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_WERROR=ON >/dev/null
  fi
fi
log="$build/rehearse-build.log"
echo "rehearse: building the simulated appliance and updater-plan (log: $log)"
if ! cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target appliance-demo >"$log" 2>&1; then
  echo "rehearse: the build failed; the last lines of $log:" >&2
  tail -n 30 "$log" >&2
  exit 1
fi
demo="$build/sim/demo/appliance-demo"
if ((aarch64)); then
  # The guest sees the source tree and the build tree only: the patch and
  # the files given go into the build tree first.
  inbox="$build/rehearsal-input"
  rm -rf "$inbox"
  mkdir -p "$inbox"
  cp -a "$patch" "$inbox/patch"
  args=()
  while (($#)); do
    case $1 in
      --flash-image|--system-version|--system-info)
        cp -f "$2" "$inbox/$(basename "$2")"
        args+=("$1" "$inbox/$(basename "$2")")
        shift 2 ;;
      --) args+=("$@"); break ;;
      *) args+=("$1"); shift ;;
    esac
  done
  exec "$top/scripts/aarch64-guest.sh" --build "$build" --log "$top/build/aarch64-guest/rehearse.log" -- \
    "$demo" --patch "$inbox/patch" "${report[@]}" "${args[@]}"
fi
if [ "$(id -u)" != 0 ]; then
  echo "rehearse: the simulated appliance needs root (namespaces, loop devices, FUSE)" >&2
  exit 1
fi
exec "$demo" --patch "$patch" "${report[@]}" "$@"
