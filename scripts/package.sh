#!/usr/bin/env bash
# Makes the Debian packages for amd64 (the native build, build/main) and
# arm64 (the AArch64 cross build, build/aarch64) into build/packages, checks
# that a second make gives the same bytes (SOURCE_DATE_EPOCH: the time of
# the last commit), checks each with lintian --pedantic (no error and no
# hardening tag allowed; every other tag shown and counted), installs each
# into a scratch root with dpkg --root and checks that the files are where
# the README says; then builds the updater a patch carries (preset patch,
# aarch64-patch) and checks that it needs nothing but the C library.
# Run as root from a clone; what is missing is set up and built first.
#   scripts/package.sh [ARCH...]     ARCH: amd64, arm64 (default: both)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out="$top/build/packages"
archs=("$@")
((${#archs[@]})) || archs=(amd64 arm64)

# Installed files, as the README lists them, with the mode each must have.
FILES=(
  "usr/sbin/updater 755"
  "usr/sbin/updater-plan 755"
  "usr/bin/mkpatch 755"
  "usr/share/man/man8/updater.8.gz 644"
  "usr/share/man/man8/updater-plan.8.gz 644"
  "usr/share/man/man1/mkpatch.1.gz 644"
  "usr/share/doc/nxm-updater/copyright 644"
  "usr/share/doc/nxm-updater/changelog.Debian.gz 644"
  "usr/share/doc/nxm-updater/PATCH-FORMAT.md 644"
)

# Every file of the package gets this time (CPack's DEB generator reads it),
# so that the same tree gives the same bytes.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$top" log -1 --format=%ct 2>/dev/null || stat -c %Y "$top/packaging/changelog")
fi
export SOURCE_DATE_EPOCH

scratch=()
trap 'rm -rf "${scratch[@]}"' EXIT

fail() {
  echo "package: $*" >&2
  exit 1
}

# Builds the tree of arch and makes its package; prints the package's path.
make_package() {
  local arch=$1 tree
  case "$arch" in
    amd64) tree=main; "$top/scripts/build.sh" main >&2 ;;
    arm64) tree=aarch64; "$top/scripts/build-aarch64.sh" >&2 ;;
    *) fail "unknown architecture $arch (amd64 or arm64)" ;;
  esac
  local deb first
  for round in 1 2; do
    rm -rf "$top/build/$tree/packages"
    (cd "$top/build/$tree" && cpack -G DEB >"$top/build/$tree/cpack.log" 2>&1) ||
      { tail -n 20 "$top/build/$tree/cpack.log" >&2; fail "cpack failed in build/$tree"; }
    deb=$(ls "$top/build/$tree/packages/"nxm-updater_*_"$arch".deb 2>/dev/null | head -n 1)
    [ -n "$deb" ] || fail "no $arch package in build/$tree/packages"
    if ((round == 1)); then
      first=$(mktemp "${TMPDIR:-/tmp}/nxm-updater-first.XXXXXX")
      scratch+=("$first")
      cp -f "$deb" "$first"
      # the second make starts from a fresh install tree
      rm -rf "$top/build/$tree/_CPack_Packages"
    else
      cmp -s "$first" "$deb" ||
        fail "$arch: two makes of the package differ:"$'\n'"$(diff <(dpkg-deb -c "$first") <(dpkg-deb -c "$deb") | head -n 20)"
    fi
  done
  echo "package: $(basename "$deb"): made twice, the same $(stat -c %s "$deb") bytes" >&2
  mkdir -p "$out"
  cp -f "$deb" "$out/"
  echo "$out/$(basename "$deb")"
}

# The checks of one package.
check_package() {
  local deb=$1 arch=$2 root machine
  local files=("${FILES[@]}")
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$deb: architecture is not $arch"
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  for lib in libc6 libstdc++6 libjson-c5 libsodium23 libicu xz-utils; do
    [[ "$depends" == *"$lib"* ]] || fail "$deb: Depends lacks $lib ($depends)"
  done

  lintian --allow-root --pedantic --fail-on error "$deb" >"$out/lintian-$arch.log" 2>&1 ||
    { cat "$out/lintian-$arch.log" >&2; fail "lintian reports errors for $deb"; }
  if grep -E '^[EWIP]: [^ ]+: hardening-' "$out/lintian-$arch.log" >&2; then
    fail "lintian finds programs of $deb not hardened"
  fi
  # Every tag lintian gives, shown and counted on the summary line.
  local tags=() kind count
  grep -E '^[EWIPX]: ' "$out/lintian-$arch.log" | sed 's/^/  lintian /' >&2 || true
  for kind in E W I P X; do
    count=$(grep -cE "^$kind: " "$out/lintian-$arch.log" || true)
    ((count == 0)) || tags+=("$count $kind:")
  done

  root=$(mktemp -d "${TMPDIR:-/tmp}/nxm-updater-root.XXXXXX")
  scratch+=("$root")
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  : >"$root/var/lib/dpkg/status"
  # The scratch root has no other package: its dependencies are not there.
  dpkg --root="$root" --log=/dev/null --force-depends --force-architecture -i "$deb" \
    >"$out/dpkg-$arch.log" 2>&1 || { cat "$out/dpkg-$arch.log" >&2; fail "dpkg --root could not install $deb"; }
  dpkg --root="$root" -s nxm-updater 2>/dev/null | grep -q '^Status: install ok installed' ||
    fail "$deb is not installed in the scratch root"

  case "$arch" in
    amd64) machine='x86-64' ;;
    arm64) machine='ARM aarch64' ;;
  esac
  local row path mode
  for row in "${files[@]}"; do
    path=${row% *}
    mode=${row#* }
    [ -f "$root/$path" ] || fail "$deb: /$path is not installed"
    [ "$(stat -c %a "$root/$path")" = "$mode" ] || fail "$deb: /$path has mode $(stat -c %a "$root/$path"), not $mode"
    case "$path" in
      */sbin/* | */bin/*)
        file "$root/$path" | grep -q "$machine" || fail "$deb: /$path is not an $arch program"
        file "$root/$path" | grep -q ', stripped' || fail "$deb: /$path is not stripped"
        ;;
      *.gz) gzip -t "$root/$path" || fail "$deb: /$path is not gzip" ;;
    esac
  done
  # Every file dpkg put in place is one the README lists.
  local listed
  listed=$(dpkg --root="$root" -L nxm-updater | while read -r f; do
    [ -f "$root$f" ] && echo "${f#/}"
  done | sort)
  local want
  want=$(printf '%s\n' "${files[@]}" | sed 's/ [0-9]*$//' | sort)
  [ "$listed" = "$want" ] || fail "$deb: installed files differ from the list:"$'\n'"$(diff <(echo "$want") <(echo "$listed"))"
  # The native tool runs from where it was installed.
  if [ "$arch" = amd64 ]; then
    "$root/usr/bin/mkpatch" --help >/dev/null || fail "$deb: /usr/bin/mkpatch --help failed"
  fi
  local lint="lintian --pedantic clean"
  ((${#tags[@]} == 0)) || lint="lintian --pedantic: ${tags[*]} (shown above), no error, no hardening tag"
  echo "package: $(basename "$deb"): $lint, $(echo "$listed" | wc -l) files in place"
}

# The updater a patch carries (CMake preset patch / aarch64-patch) runs on
# the system it upgrades: it may need the C library and nothing else.
check_patch_build() {
  local arch=$1 preset tree program needed extra
  case "$arch" in
    amd64) preset=patch ;;
    arm64) preset=aarch64-patch ;;
  esac
  tree="$top/build/$preset"
  (cd "$top" && cmake --preset "$preset" >"$out/patch-build-$arch.log" 2>&1 &&
    cmake --build --preset "$preset" -j "$(nproc 2>/dev/null || echo 2)" >>"$out/patch-build-$arch.log" 2>&1) ||
    { tail -n 20 "$out/patch-build-$arch.log" >&2; fail "the patch build of the updater ($preset) failed"; }
  program="$tree/updater/updater"
  needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
  extra=$(echo "$needed" | tr ' ' '\n' | grep -vE '^(libc\.so\.6|libm\.so\.6|ld-linux-(x86-64|aarch64)\.so\.[12])?$' || true)
  [ -z "$extra" ] || fail "the patch build of the updater ($arch) needs more than the C library: $extra"
  # This machine runs the amd64 program; the AArch64 one runs in the
  # emulated appliance (scripts/test-aarch64.sh).
  if [ "$arch" = amd64 ]; then
    "$top/scripts/check-patch-build.sh" "$program" >&2 || fail "the patch build of the updater does not run with only its C library"
  fi
  echo "package: patch build of the updater ($arch, build/$preset): needs only ${needed% }; $(( $(stat -c %s "$program") / 1048576 )) MiB unstripped"
}

"$top/scripts/setup.sh"
for arch in "${archs[@]}"; do
  deb=$(make_package "$arch")
  check_package "$deb" "$arch"
  check_patch_build "$arch"
done
