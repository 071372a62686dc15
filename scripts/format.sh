#!/usr/bin/env bash
# Formats the C++ sources of the tree with the root .clang-format.
#   scripts/format.sh           rewrite every source in place (tracked, and new
#                               files git does not ignore)
#   scripts/format.sh --check   change nothing; list what is not formatted and fail
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
fmt=$(command -v clang-format-14 || command -v clang-format || true)
if [[ -z $fmt ]]; then
  echo "format.sh: clang-format is not installed (scripts/setup.sh installs it)" >&2
  exit 2
fi
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' | sort -u)
case ${1:-} in
  "")
    printf '%s\0' "${files[@]}" | xargs -0 -n 32 -P "$(nproc 2>/dev/null || echo 2)" "$fmt" -i
    ;;
  --check)
    bad=()
    for f in "${files[@]}"; do
      "$fmt" --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
    done
    if ((${#bad[@]})); then
      printf 'not formatted (run scripts/format.sh):\n' >&2
      printf '  %s\n' "${bad[@]}" >&2
      exit 1
    fi
    echo "format: ${#files[@]} sources checked, none to change"
    ;;
  *)
    echo "usage: scripts/format.sh [--check]" >&2
    exit 2
    ;;
esac
