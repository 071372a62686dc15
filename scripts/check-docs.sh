#!/usr/bin/env bash
# Renders every manual page of the tree and fails on any complaint: man's own
# formatter (groff and tbl, through man --warnings -l, 80 columns wide) and
# mandoc -T lint at its style level; each page must also name the other pages
# of the package under SEE ALSO.
#   scripts/check-docs.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
for tool in man mandoc; do
  command -v "$tool" >/dev/null || { echo "check-docs: $tool is not installed (scripts/setup.sh installs it)" >&2; exit 2; }
done
mapfile -t pages < <(git ls-files -- '*.[1-8]')
((${#pages[@]})) || { echo "check-docs: no manual page found" >&2; exit 1; }
# name(section) of every page, for the cross references
refs=()
for page in "${pages[@]}"; do
  name=$(basename "$page")
  refs+=("${name%.*}(${name##*.})")
done
bad=0
for page in "${pages[@]}"; do
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null || echo "man failed")
  if [ -n "$out" ]; then
    printf 'check-docs: %s: man --warnings:\n%s\n' "$page" "$out" >&2
    bad=1
  fi
  if ! out=$(mandoc -T lint -W style "$page" 2>&1) || [ -n "$out" ]; then
    printf 'check-docs: %s: mandoc -T lint:\n%s\n' "$page" "$out" >&2
    bad=1
  fi
  see_also=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$page" 2>/dev/null | sed -n '/^SEE ALSO/,/^[A-Z]/p' | tr -d '\n ')
  name=$(basename "$page")
  for ref in "${refs[@]}"; do
    [ "$ref" = "${name%.*}(${name##*.})" ] && continue
    if [[ $see_also != *"$ref"* ]]; then
      echo "check-docs: $page: SEE ALSO does not name $ref" >&2
      bad=1
    fi
  done
done
((bad == 0)) || exit 1
echo "check-docs: ${#pages[@]} manual pages checked (man --warnings, mandoc -T lint, SEE ALSO), no complaint"
