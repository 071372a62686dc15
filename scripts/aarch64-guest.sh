#!/usr/bin/env bash
# Runs a command inside the emulated AArch64 appliance: a real arm64 Debian
# kernel and userland under qemu-system-aarch64 (TCG, no KVM).
#
#   scripts/aarch64-guest.sh [options] [--] COMMAND [ARG...]
#     --smp N        emulated CPUs (default: the host CPUs this process may use)
#     --mem MIB      guest memory (default: 2048 + 256 per CPU)
#     --timeout SEC  stop a guest that is still running after SEC seconds (default 3600)
#     --log FILE     guest console log (default build/aarch64-guest/console.log)
#     --build DIR    the AArch64 build tree (default build/aarch64)
#
# The guest sees this source tree read-only and the AArch64 build tree
# read-write, both at their host paths (9p), so the paths compiled into the
# build hold there too.  COMMAND runs as root with the host's working
# directory when that lies inside the source tree, else in the build tree.
# The machine is -M virt with a GICv3 (the GICv2 default stops at 8 CPUs).
# Before it runs, the guest loads fuse, loop, overlay and ext4 (with their
# dependencies) and mounts /proc, /sys and /dev; /tmp is the root file
# system's (a tmpfs).  The script
# exits with COMMAND's exit status; 124 when the guest timed out, 125 when it
# ended without reporting one.
#
# The guest's root file system and kernel come from arm64 Debian packages
# (mmdebstrap from this machine's apt sources) and are kept in
# build/aarch64-guest/, made again when the package list or the guest's init
# changes.  Nothing outside build/ is written.
set -euo pipefail
# One block, read whole before it runs: editing this file during a run is safe.
{
top=$(cd "$(dirname "$0")/.." && pwd)
cache="$top/build/aarch64-guest"
build="$top/build/aarch64"
smp=$(nproc 2>/dev/null || echo 2)
mem=""
timeout_s=3600
log=""

usage() { sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; }
while (($#)); do
  case $1 in
    --smp) smp=${2:?--smp needs a number}; shift 2 ;;
    --mem) mem=${2:?--mem needs MiB}; shift 2 ;;
    --timeout) timeout_s=${2:?--timeout needs seconds}; shift 2 ;;
    --log) log=${2:?--log needs a file}; shift 2 ;;
    --build) build=$(cd "${2:?--build needs a directory}" && pwd); shift 2 ;;
    -h|--help) usage; exit 0 ;;
    --) shift; break ;;
    -*) echo "aarch64-guest: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) break ;;
  esac
done
if (($# == 0)); then
  usage >&2
  exit 2
fi
[ -n "$mem" ] || mem=$((2048 + 256 * smp))
[ -n "$log" ] || log="$cache/console.log"
if [ "$(id -u)" != 0 ]; then
  echo "aarch64-guest: needs root (mmdebstrap, the guest's 9p shares)" >&2
  exit 1
fi
for tool in qemu-system-aarch64 mmdebstrap depmod modprobe cpio; do
  command -v "$tool" >/dev/null || { echo "aarch64-guest: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
if [ ! -d "$build" ]; then
  echo "aarch64-guest: no AArch64 build tree at $build (scripts/build-aarch64.sh makes it)" >&2
  exit 1
fi

# What the tests and the program use inside the appliance, and the kernel.
GUEST_PACKAGES=(
  # Debian's essential set (minbase)
  base-files base-passwd bash bsdutils coreutils dash debianutils diffutils
  dpkg findutils grep gzip hostname init-system-helpers libc-bin login
  ncurses-base ncurses-bin perl-base sed sysvinit-utils tar util-linux
  # the tools the program, the tests and the simulated appliance run
  mawk mount e2fsprogs xz-utils procps kmod strace mtd-utils fuse3
  libjson-c5 libicu72 libsodium23 libfuse3-3 libxml2 libstdc++6 libgcc-s1
  cmake
  linux-image-arm64
)
# Kernel modules loaded at boot, with what they depend on: the 9p shares,
# the entropy source, and what the simulated appliance needs.
GUEST_MODULES=(virtio_mmio 9pnet_virtio 9p virtio_rng fuse loop overlay ext4)

# The guest's init: mounts, modules, the shares, the command, its status, off.
guest_init() {
  cat <<'EOF'
#!/bin/sh
PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export PATH
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs -o mode=1777 tmpfs /dev/shm
# /tmp stays on the root file system (itself a tmpfs), as on the build
# hosts: the appliance's overlay then has its layers on one file system, and
# a lock seen in /proc/locks names the inode that stat() shows.
mount -t tmpfs -o mode=0755 tmpfs /run
echo appliance >/proc/sys/kernel/hostname
stty -F /dev/console -onlcr 2>/dev/null  # plain \n lines in the console log
off() {
  sync
  echo o >/proc/sysrq-trigger
  sleep 60
}
for m in $(cat /etc/guest-modules); do
  modprobe "$m" || { echo "aarch64-guest: cannot load the kernel module $m"; off; }
done
# host:tag:mount point:options, one share a line
mkdir -p /mnt/run
while IFS=' ' read -r tag dir opts; do
  [ -n "$tag" ] || continue
  mkdir -p "$dir" 2>/dev/null
  mount -t 9p -o "trans=virtio,version=9p2000.L,msize=524288,$opts" "$tag" "$dir" ||
    { echo "aarch64-guest: cannot mount the share $tag on $dir"; off; }
done </etc/guest-shares
cd /root
HOME=/root TERM=dumb /bin/bash /mnt/run/command </dev/null
echo "$?" >/mnt/run/status
off
EOF
}

# The shares: the run directory (command and status), the build tree, and
# the source tree under it.
guest_shares() {
  echo "run /mnt/run cache=none"
  echo "src $top ro,cache=loose"
  echo "build $build cache=loose"
}

make_rootfs() {
  local new="$cache/rootfs.new" sources=() f kver
  rm -rf "$new" "$cache/tmp"
  mkdir -p "$cache/tmp"
  # This machine's configured apt sources, as they are.
  if grep -qE '^[[:space:]]*deb ' /etc/apt/sources.list 2>/dev/null; then sources+=(/etc/apt/sources.list); fi
  for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && sources+=("$f")
  done
  ((${#sources[@]})) || { echo "aarch64-guest: no apt sources configured" >&2; return 1; }
  local suite
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
  echo "aarch64-guest: making the guest's root file system ($suite, arm64)"
  # Merged /usr, as this machine's system and the appliance's have it.
  if ! TMPDIR="$cache/tmp" mmdebstrap --quiet --variant=extract --arch=arm64 \
    --setup-hook=/usr/share/mmdebstrap/hooks/merged-usr/setup00.sh \
    --include="$(IFS=,; echo "${GUEST_PACKAGES[*]}")" "$suite" "$new" "${sources[@]}" \
    >"$cache/mmdebstrap.log" 2>&1; then
    echo "aarch64-guest: mmdebstrap failed; the last lines of $cache/mmdebstrap.log:" >&2
    tail -n 20 "$cache/mmdebstrap.log" >&2
    return 1
  fi
  rm -rf "$cache/tmp"

  kver=$(cd "$new/lib/modules" && ls | head -n1)
  [ -n "$kver" ] && [ -f "$new/boot/vmlinuz-$kver" ] || { echo "aarch64-guest: the kernel package left no kernel" >&2; return 1; }
  cp "$new/boot/vmlinuz-$kver" "$cache/vmlinuz.new"
  rm -rf "$new/boot"/*

  # Only the modules the guest loads, and what they need.
  depmod -b "$new" "$kver"
  local keep="$cache/modules.keep"
  for m in "${GUEST_MODULES[@]}"; do
    modprobe -d "$new" -S "$kver" --show-depends "$m" | awk '$1 == "insmod" { print $2 }'
  done | sed "s|^$new||" | sort -u >"$keep"
  (cd "$new" && find "lib/modules/$kver" -name '*.ko*' | sed 's|^|/|' | sort) |
    comm -23 - "$keep" | sed "s|^|$new|" | xargs -r rm -f
  depmod -b "$new" "$kver"

  # What package scripts would have made: users and groups, the mount table,
  cp "$new/usr/share/base-passwd/passwd.master" "$new/etc/passwd"
  cp "$new/usr/share/base-passwd/group.master" "$new/etc/group"
  sed 's/^\([^:]*\):.*/\1:*:19000:0:99999:7:::/' "$new/etc/passwd" >"$new/etc/shadow"
  chmod 640 "$new/etc/shadow"
  ln -sf /proc/self/mounts "$new/etc/mtab"
  # and the alternatives the tests call by their plain names
  ln -sf mawk "$new/usr/bin/awk"
  ln -sf which.debianutils "$new/usr/bin/which"
  : >"$new/etc/fstab"
  rm -rf "$new/usr/share/doc" "$new/usr/share/man" "$new/usr/share/info" "$new/usr/lib/linux-image-$kver"

  guest_init >"$new/init"
  chmod 755 "$new/init"
  printf '%s\n' "${GUEST_MODULES[@]}" >"$new/etc/guest-modules"
  guest_shares >"$new/etc/guest-shares"

  (cd "$new" && find . -print0 | cpio --null --create --format=newc --quiet) >"$cache/rootfs.cpio.new"
  rm -rf "$new"
  mv "$cache/vmlinuz.new" "$cache/vmlinuz"
  mv "$cache/rootfs.cpio.new" "$cache/rootfs.cpio"
  printf '%s\n' "$recipe" >"$cache/recipe"
}

# What the cached root file system is made of: remade when this changes.
recipe="packages: ${GUEST_PACKAGES[*]}
modules: ${GUEST_MODULES[*]}
shares: $(guest_shares)
init: $(guest_init | sha256sum)
recipe: $(declare -f make_rootfs | sha256sum)"

mkdir -p "$cache"
(
  flock 9
  if [ ! -f "$cache/rootfs.cpio" ] || [ ! -f "$cache/vmlinuz" ] || [ "$(cat "$cache/recipe" 2>/dev/null)" != "$recipe" ]; then
    make_rootfs
  fi
) 9>"$cache/.lock"

# The command, as a script the guest's bash runs.
run=$(mktemp -d "$cache/run.XXXXXX")
trap 'rm -rf "$run"' EXIT
cwd=$PWD
case $cwd/ in "$top"/*) ;; *) cwd=$build ;; esac
{
  # The simulated appliance's time-outs, for a CPU some 20 times slower.
  printf 'export APPLIANCE_TIME_SCALE=%q\n' "${APPLIANCE_TIME_SCALE:-10}"
  printf 'cd %q || exit 125\n' "$cwd"
  printf 'exec'
  printf ' %q' "$@"
  printf '\n'
} >"$run/command"

mkdir -p "$(dirname "$log")"
echo "aarch64-guest: booting ($smp CPUs, $mem MiB; console in $log)"
set +e
timeout --kill-after=30 "$timeout_s" \
  qemu-system-aarch64 -M virt,gic-version=3 -cpu cortex-a72 -accel tcg,thread=multi -smp "$smp" -m "$mem" \
    -nodefaults -no-user-config -display none -no-reboot \
    -chardev stdio,id=con,signal=off -serial chardev:con \
    -kernel "$cache/vmlinuz" -initrd "$cache/rootfs.cpio" \
    -append "console=ttyAMA0 rdinit=/init quiet loglevel=3 panic=-1" \
    -device virtio-rng-device \
    -fsdev "local,id=run,path=$run,security_model=passthrough" -device virtio-9p-device,fsdev=run,mount_tag=run \
    -fsdev "local,id=src,path=$top,security_model=passthrough,readonly=on" -device virtio-9p-device,fsdev=src,mount_tag=src \
    -fsdev "local,id=build,path=$build,security_model=passthrough" -device virtio-9p-device,fsdev=build,mount_tag=build \
    </dev/null 2>&1 | tee "$log" | grep --line-buffered -vE '^\[ *[0-9]+\.[0-9]+\] '
# (the kernel's own lines, "[   12.5] sysrq: Power Off", stay in the console log only)
rc=${PIPESTATUS[0]}
set -e
if [ "$rc" = 124 ] || [ "$rc" = 137 ]; then
  echo "aarch64-guest: the guest was still running after $timeout_s s and was stopped (console: $log)" >&2
  exit 124
fi
if [ ! -s "$run/status" ]; then
  echo "aarch64-guest: the guest ended without the command's exit status (qemu exit $rc; console: $log)" >&2
  exit 125
fi
exit "$(cat "$run/status")"
}
