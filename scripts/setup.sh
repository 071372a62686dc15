#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
# Idempotent; run as root.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  libjson-c-dev libicu-dev libsodium-dev
  googletest libgtest-dev libgmock-dev
  libfuse3-dev fuse3 mtd-utils
  util-linux mount e2fsprogs xz-utils tar coreutils grep sed file
  # fault injection end to end: a SIGKILL at the n-th system call of the updater
  strace
  # benchmarks (bench/run.sh): Google Benchmark, whole-process timing, peer tools
  libbenchmark-dev hyperfine jq procps
  # fuzz targets: clang with the libFuzzer and sanitizer runtimes
  clang-14 libclang-rt-14-dev clang
)

# The AArch64 cross build: Debian's cross compiler, the arm64 multiarch
# development packages of the dependencies, and qemu-user for the unit tests.
CROSS_PACKAGES=(
  g++-aarch64-linux-gnu qemu-user-static
  libjson-c-dev:arm64 libicu-dev:arm64 libsodium-dev:arm64
  libgtest-dev:arm64 libgmock-dev:arm64
)

missing=()
for pkg in "${PACKAGES[@]}" "${CROSS_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    dpkg --add-architecture arm64
  fi
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The simulated appliance needs FUSE, loop devices and mount namespaces.
[ -e /dev/fuse ] || modprobe fuse 2>/dev/null || true
[ -e /dev/loop-control ] || modprobe loop 2>/dev/null || true
exit 0
