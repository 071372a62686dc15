#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
# Idempotent; run as root.  Prints one line per package it installs; apt's
# transcript is appended to build/setup-apt.log.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  libjson-c-dev libicu-dev libsodium-dev
  googletest libgtest-dev libgmock-dev
  libfuse3-dev fuse3 mtd-utils
  # the demo's smoke test reads the demo's HTML report with an XML parser
  libxml2-dev
  util-linux mount e2fsprogs xz-utils tar coreutils grep sed file
  # fault injection end to end: a SIGKILL at the n-th system call of the updater
  strace
  # benchmarks (bench/run.sh): Google Benchmark, whole-process timing, peer tools
  libbenchmark-dev hyperfine jq procps
  # fuzz targets: clang with the libFuzzer and sanitizer runtimes
  clang-14 libclang-rt-14-dev clang
  # source format check (scripts/format.sh)
  clang-format
  # Debian packages (scripts/package.sh): dpkg-shlibdeps, lintian
  dpkg-dev lintian
  # manual pages rendered and checked (scripts/check-docs.sh)
  man-db groff-base mandoc
)

# The AArch64 cross build: Debian's cross compiler, the arm64 multiarch
# development packages of the dependencies.
CROSS_PACKAGES=(
  g++-aarch64-linux-gnu
  libjson-c-dev:arm64 libicu-dev:arm64 libsodium-dev:arm64
  libgtest-dev:arm64 libgmock-dev:arm64 libfuse3-dev:arm64 libxml2-dev:arm64
)

# The emulated AArch64 appliance (scripts/aarch64-guest.sh): system emulation,
# the guest's root file system and its kernel from arm64 Debian packages, and
# the host tools that pack them (module list, initramfs).
GUEST_PACKAGES=(
  qemu-system-arm mmdebstrap kmod cpio
)

# apt's own transcript goes to this file, not to the terminal.
top=$(cd "$(dirname "$0")/.." && pwd)
log="$top/build/setup-apt.log"

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

missing=()
for pkg in "${PACKAGES[@]}" "${CROSS_PACKAGES[@]}" "${GUEST_PACKAGES[@]}"; do
  installed "$pkg" || missing+=("$pkg")
done

if ((${#missing[@]} == 0)); then
  echo "setup: all $((${#PACKAGES[@]} + ${#CROSS_PACKAGES[@]} + ${#GUEST_PACKAGES[@]})) packages are installed"
else
  mkdir -p "$(dirname "$log")"
  echo "setup: ${#missing[@]} package(s) to install (apt transcript: $log)"
  export DEBIAN_FRONTEND=noninteractive
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    echo "setup: adding the arm64 architecture to dpkg (cross build packages)"
    dpkg --add-architecture arm64
  fi
  echo "== $(date -u '+%Y-%m-%d %H:%M:%S UTC') apt-get install ${missing[*]}" >>"$log"
  if ! apt-get update -q >>"$log" 2>&1 ||
     ! apt-get install -y -q --no-install-recommends "${missing[@]}" >>"$log" 2>&1; then
    echo "setup: apt-get failed; the last lines of $log:" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
  for pkg in "${missing[@]}"; do
    if installed "$pkg"; then
      echo "setup: installed $pkg $(dpkg-query -W -f='${Version}' "$pkg")"
    else
      echo "setup: $pkg is still not installed (see $log)" >&2
      exit 1
    fi
  done
fi

# The simulated appliance needs FUSE, loop devices and mount namespaces.
if [ ! -e /dev/fuse ]; then
  echo "setup: loading the fuse kernel module"
  modprobe fuse 2>/dev/null || echo "setup: could not load fuse (flash tests will be skipped)" >&2
fi
if [ ! -e /dev/loop-control ]; then
  echo "setup: loading the loop kernel module"
  modprobe loop 2>/dev/null || echo "setup: could not load loop (appliance tests will be skipped)" >&2
fi
exit 0
