#!/usr/bin/env bash
# Cross-builds updater and the unit tests for AArch64 into build/aarch64.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
cd "$top"
cmake --preset aarch64 >/dev/null
cmake --build --preset aarch64 -j "$jobs"
file build/aarch64/updater/updater | grep -q 'ARM aarch64' || {
  echo "build-aarch64: build/aarch64/updater/updater is not an AArch64 executable" >&2
  exit 1
}
