#!/usr/bin/env bash
# Runs the updater of a patch build (CMake preset patch or aarch64-patch)
# with nothing of this system but its C library: a scratch root holds the
# program and the libraries it loads, which may only be the C library's
# (libc, libm, the loader), and the program must print its build there with
# --version.  Run as root on the machine the program is for (in the emulated
# AArch64 appliance for the AArch64 build); only a temporary directory is
# written.
#   scripts/check-patch-build.sh PROGRAM
set -euo pipefail
program=${1:?usage: scripts/check-patch-build.sh PROGRAM}
root=$(mktemp -d "${TMPDIR:-/tmp}/patch-build-root.XXXXXX")
trap 'rm -rf "$root"' EXIT

fail() {
  echo "check-patch-build: $*" >&2
  exit 1
}

libs=$(ldd "$program" 2>&1) || fail "$program does not run here: $libs"
while read -r line; do
  path=
  case $line in
    linux-vdso.so.*) continue ;;
    *' => '*) path=${line#* => }; path=${path%% (*} ;;
    /*) path=${line%% (*} ;;
    *) fail "$program: cannot place the library of: $line" ;;
  esac
  case $(basename "$path") in
    libc.so.6 | libm.so.6 | ld-linux-*.so.*) ;;
    *) fail "$program needs $(basename "$path"), which is not the C library" ;;
  esac
  mkdir -p "$root$(dirname "$path")"
  cp -L "$path" "$root$path"
done <<<"$libs"
cp "$program" "$root/updater"
out=$(chroot "$root" /updater --version) || fail "$program --version failed in a root with only its C library"
[[ $out == "updater (nxm-updater "* ]] || fail "$program --version printed: $out"
echo "check-patch-build: $program runs with only its C library: $out"
