#!/usr/bin/env bash
# Configures and builds into build/<name> (default: build/main).
#   scripts/build.sh [name] [extra cmake args...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
name=${1:-main}
shift || true
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S "$top" -B "$top/build/$name" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_WERROR=ON "$@" >/dev/null
cmake --build "$top/build/$name" -j "$jobs"
