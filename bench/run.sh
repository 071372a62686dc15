#!/usr/bin/env bash
# Builds the benchmarks in Release into build/bench, runs them and prints one
# table of ratios against the peer tools, each measured in the same run.
#
#   bench/run.sh [--quick]      (as root: namespaces, FUSE, loop devices)
#
# Whole-process figures come from hyperfine (median of the runs); the
# in-process figures of Google Benchmark follow the table.  Each ratio is the
# median of ours over the median of the peer, beside the lowest and highest
# ratio of one interleaved round (hyperfine) or one pair of runs (the
# appliance benchmarks).  --quick makes fewer runs (for trying things out,
# not for the record).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build/bench
work=$build/work
runs=30 flash_runs=9 elig_runs=5 upgrade_runs=5
if [ "${1:-}" = "--quick" ]; then runs=6 flash_runs=3 elig_runs=2 upgrade_runs=2; fi

if [ "$(id -u)" != 0 ]; then
  echo "bench/run.sh: run as root (it mounts the flash simulator and builds simulated appliances)" >&2
  exit 1
fi
for tool in hyperfine jq pgrep flashcp sed unshare xz tar; do
  command -v "$tool" >/dev/null || { echo "bench/run.sh: $tool missing (scripts/setup.sh)" >&2; exit 1; }
done

echo "== building (Release) into $build" >&2
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DUPDATER_BENCH=ON \
  -DUPDATER_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

tool=$build/bench/updater-bench-tool
lean=$build/bench/updater-bench-lean
flashsim=$build/sim/flashsim/flashsim
rm -rf "$work"
mkdir -p "$work"
rows=$work/rows.tsv
: >"$rows"
population_pid=

cleanup() {
  if [ -n "$population_pid" ]; then kill "$population_pid" 2>/dev/null || true; wait "$population_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

# row NAME TARGET JSON...: medians over all runs in the hyperfine exports of
# the first (ours) and second (peer) command, in milliseconds, and the
# lowest and highest ratio of the medians of one export (one round).
row() {
  local name=$1 target=$2
  shift 2
  jq -r -s --arg name "$name" --arg target "$target" '
    def median: sort | if length % 2 == 1 then .[length / 2 | floor]
                       else (.[length / 2 - 1] + .[length / 2]) / 2 end;
    [.[] | (.results[0].times | median) / (.results[1].times | median)] as $r
    | [$name, ([.[].results[0].times[]] | median * 1000),
       ([.[].results[1].times[]] | median * 1000), $target, ($r | min), ($r | max)] | @tsv' \
    "$@" >>"$rows"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) / 1000 }'; }

# pairs NAME TARGET FILE OURS PEER [KEY KEYCOL]: a row from a file of one
# line per pair of runs: the median of column OURS and of column PEER (µs),
# and the lowest and highest ratio of one line; with KEY, only the lines
# whose column KEYCOL is KEY.
pairs() {
  local name=$1 target=$2 file=$3 o=$4 p=$5 key=${6:-} kc=${7:-1}
  local sel=$work/pairs.sel
  awk -v k="$key" -v c="$kc" 'k == "" || $c == k' "$file" >"$sel"
  printf '%s\t%s\t%s\t%s\t%s\n' "$name" "$(awk -v c="$o" '{ print $c }' "$sel" | median)" \
    "$(awk -v c="$p" '{ print $c }' "$sel" | median)" "$target" \
    "$(awk -v o="$o" -v p="$p" 'NR == 1 || $o / $p < lo { lo = $o / $p }
                               NR == 1 || $o / $p > hi { hi = $o / $p } END { printf "%s\t%s", lo, hi }' "$sel")" \
    >>"$rows"
}

# hf NAME TARGET RUNS OURS PEER [hyperfine options...]: three rounds of
# RUNS/3 runs each, so that a change in the machine's load while one command
# runs falls on both.
hf() {
  local name=$1 target=$2 n=$3 ours=$4 peer=$5
  shift 5
  local base=$work/$(echo "$name" | tr -c 'A-Za-z0-9\n' '_')
  local round
  for round in 1 2 3; do
    hyperfine --style basic --warmup 3 --runs "$((n / 3))" --export-json "$base.$round.json" "$@" \
      -n ours "$ours" -n peer "$peer" >&2
  done
  row "$name" "$target" "$base".[123].json
}

# ---- 3. process search -------------------------------------------------------
echo "== 3. VLIBCProcPs with 2,000 processes vs pgrep -f" >&2
marker=updater-bench-population-$$
mkfifo "$work/ready"
"$tool" population 2000 "$marker" >"$work/ready" &
population_pid=$!
read -r _ <"$work/ready"
"$tool" ps "$marker" | sort -n >"$work/ps.ours"
pgrep -f "$marker" | sort -n >"$work/ps.peer"
# The same set; ours also holds the searching process itself, which pgrep
# leaves out of its own answer.
if [ -n "$(comm -13 "$work/ps.ours" "$work/ps.peer")" ] ||
   [ "$(comm -23 "$work/ps.ours" "$work/ps.peer" | wc -l)" -gt 1 ]; then
  echo "bench/run.sh: VLIBCProcPs and pgrep -f found different processes" >&2
  exit 1
fi
hf "3 process search, 2,000 processes (VLIBCProcPs / pgrep -f)" "1.0" "$runs" \
  "$tool ps $marker" "pgrep -f $marker" -N
kill "$population_pid"
wait "$population_pid" || true
population_pid=

# ---- 4. key-value files ------------------------------------------------------
echo "== 4. key-value lookup and rewrite, 10,000 lines" >&2
"$tool" make-kv "$work/kv.conf" 10000
cp "$work/kv.conf" "$work/kv-sed.conf"
key=key_09999
[ "$("$lean" kv-get "$work/kv.conf" $key)" = "value 9999 of the configuration" ] || exit 1
[ "$(grep -m1 -F "$key=" "$work/kv.conf")" = "$key=\"value 9999 of the configuration\"" ] || exit 1
hf "4a key lookup, last of 10,000 lines (VLIBCFileGetKeyValue / grep -m1 -F)" "1.5" "$((runs * 5))" \
  "$lean kv-get $work/kv.conf $key" "grep -m1 -F $key= $work/kv.conf" -N
hf "4b key rewrite, 10,000 lines (VLIBCFileSetKeyValue / sed -i + sync)" "-" "$runs" \
  "$lean kv-set $work/kv.conf $key new" \
  "sed -i 's/^$key=.*/$key=\"new\"/' $work/kv-sed.conf && sync $work/kv-sed.conf"
cmp "$work/kv.conf" "$work/kv-sed.conf" || { echo "bench/run.sh: rewrites differ" >&2; exit 1; }

# ---- 1. flash write and verify -----------------------------------------------
# In a private mount namespace with its own /tmp (the copy and verify report
# progress to /tmp/update.progress), on a 16 MiB partition of the simulator.
echo "== 1. flash write+verify of 16 MiB through flashsim vs flashcp" >&2
cat >"$work/layout" <<'EOF'
erasesize 0x10000
chipsize 0x1010000
part "kernel" 0x0 0x1000000
part "FIS directory" 0x1000000 0x10000 @fis
EOF
head -c $((16 << 20)) /dev/urandom >"$work/image"
mkdir -p "$work/mnt" "$work/sys"
# The private /tmp would hide a build tree under the host's /tmp, so the
# build tree is first bound at a path of the namespace's own.
unshare -m --propagation private bash -s "$build" "$flash_runs" <<'EOF' >&2
set -euo pipefail
mount -t tmpfs tmpfs /mnt
mkdir /mnt/build
mount --bind "$1" /mnt/build
runs=$2 build=/mnt/build
work=$build/work flashsim=$build/sim/flashsim/flashsim tool=$build/bench/updater-bench-tool
mount -t tmpfs tmpfs /tmp
"$flashsim" --layout "$work/layout" --chip "$work/chip" --sysfs "$work/sys" --init "$work/mnt" &
fs=$!
for _ in $(seq 200); do [ -e "$work/mnt/mtd0" ] && break; sleep 0.05; done
dev=$work/mnt/mtd0
status=0
"$tool" flash "$dev" "$work/image" && cmp "$work/image" "$dev" || status=1
flashcp "$work/image" "$dev" && cmp "$work/image" "$dev" || status=1
for round in 1 2 3; do
  [ "$status" = 0 ] || break
  hyperfine -N --style basic --warmup 1 --runs "$runs" --export-json "$work/flash.$round.json" \
    -n ours "$tool flash $dev $work/image" -n peer "flashcp $work/image $dev" || status=1
  cmp "$work/image" "$dev" || status=1
done
kill "$fs"
wait "$fs" || true
exit "$status"
EOF
row "1a flash write+verify, 16 MiB (erase+UPDTCopyFile+UPDTVerifyFile / flashcp)" "1.1" "$work"/flash.[123].json

# The whole flash phase of a full upgrade (progress letter P, timed by the
# progress file's writes) on a simulated appliance whose zImage, rd.gz and
# vendor take new images of 2, 8 and 16 MiB, against the same work with the
# standard tools: dd backups of every partition, sync -f of the backup's file
# system (the updater may not erase before the copies a rollback needs are
# on the disk), flashcp -v of each image.  The script without the sync -f
# is reported beside it.  Each run on a fresh appliance, the three sides in
# an order that turns from run to run, the flash simulator with its J3 chip
# clock.
flash_sizes="2 8 16"
echo "== 1b. the updater's whole flash phase vs dd backups + sync -f + flashcp -v, 3 images of $flash_sizes MiB" >&2
"$build/bench/updater-bench-flash-phase" "$tool" "$flash_runs" "$work/flash-phase.txt" $flash_sizes
for mib in $flash_sizes; do
  pairs "1b whole flash phase, 3 images of $mib MiB (updater, letter P / dd backups + sync -f + flashcp -v)" "1.0" \
    "$work/flash-phase.txt" 2 6 "$mib"
  pairs "1b whole flash phase, 3 images of $mib MiB (updater, letter P / the same without sync -f, backups not on the disk)" "-" \
    "$work/flash-phase.txt" 2 3 "$mib"
done

# ---- 5. the whole upgrade -------------------------------------------------------
# updater -x with a system archive of 64 and 512 MiB (uncompressed) against a
# shell script doing the same moves, extraction, backups and flash write with
# the same tools, both timed inside the appliance by "updater-bench-tool
# peak", which also reads the updater's own peak resident size (VmHWM) at its
# exit.
echo "== 5. the whole upgrade, 64 and 512 MiB system archive, vs a shell script" >&2
"$build/bench/updater-bench-upgrade" "$tool" "$upgrade_runs" "$work/upgrade.txt" 64 512
for mib in 64 512; do
  pairs "5 whole upgrade, $mib MiB system archive (updater -x / shell script)" "1.1" \
    "$work/upgrade.txt" 2 4 "$mib"
done

# ---- 2. eligibility check at scale -------------------------------------------
# updater -p, one jq lookup and the floor of the check's drive part
# (updater-bench-tool elig-floor), alternating run by run in one appliance
# per case, each timed from its start to its exit with its own peak resident
# size (VmHWM), by updater-bench-tool peak.
elig_cases="1:240 10:1 10:24 10:240 10:1000 40:240 10:240:refresh"
echo "== 2. updater -p at 1, 10 and 40 MB, 1 to 1000 branded drives, database refresh, vs one jq lookup and the floor" >&2
"$build/bench/updater-bench-eligibility" "$tool" "$work/eligibility.txt" "$elig_runs" $elig_cases
for c in $elig_cases; do
  mb=${c%%:*} rest=${c#*:} drives=${rest%%:*}
  target=-
  [ "$c" = 10:240 ] && target=0.25
  what="$drives branded drives"
  [ "${c##*:}" = refresh ] && what="$what, database refreshed from the patch"
  # one line per pair of runs: ours, then the peer that followed it
  paste -d' ' <(awk -v c="$c" '$1 == c && $3 == "ours" { print $4 }' "$work/eligibility.txt") \
    <(awk -v c="$c" '$1 == c && $3 == "peer" { print $4 }' "$work/eligibility.txt") >"$work/elig.pairs"
  pairs "2 eligibility check, $mb MB database, $what (updater -p / jq lookup)" "$target" \
    "$work/elig.pairs" 1 2
  if [ "$c" = 10:240 ] || [ "$c" = 10:1000 ]; then
    paste -d' ' <(awk -v c="$c" '$1 == c && $3 == "ours" { print $4 }' "$work/eligibility.txt") \
      <(awk -v c="$c" '$1 == c && $3 == "floor" { print $4 }' "$work/eligibility.txt") >"$work/elig.pairs"
    pairs "2 eligibility check, $mb MB database, $what (updater -p / floor of its drive part)" "1.5" \
      "$work/elig.pairs" 1 2
  fi
done

# ---- in-process figures, and 6. string lists ------------------------------------
echo "== in-process figures (Google Benchmark), 6. string lists vs std::set" >&2
"$build/bench/updater-bench-inproc" --benchmark_min_time=0.2 --benchmark_out="$work/inproc.json" \
  --benchmark_out_format=json >"$work/inproc.txt" 2>/dev/null
jq -r '[.benchmarks[] | {key: .name, value: .real_time}] | from_entries |
  ["6 string lists, 10,000 sorted inserts + lookups (VLIBCSzList / std::set, in process)",
   .BM_SzList, .BM_StdSet, "-", .BM_SzList / .BM_StdSet, .BM_SzList / .BM_StdSet] | @tsv' \
  "$work/inproc.json" >>"$rows"

# ---- the table ---------------------------------------------------------------
echo
echo "| benchmark | ours (ms) | peer (ms) | ratio | min-max | target | met |"
echo "|---|---:|---:|---:|---:|---:|---|"
awk -F'\t' '{
  ratio = $3 > 0 ? $2 / $3 : 0
  met = $4 == "-" ? "(reported)" : (ratio <= $4 + 0 ? "yes" : "MISSED")
  target = $4 == "-" ? "-" : sprintf("<= %s", $4)
  printf "| %s | %.1f | %.1f | %.2f | %.2f-%.2f | %s | %s |\n", $1, $2, $3, ratio, $5, $6, target, met
}' "$rows"
# The chip clock of benchmark 1b: the flash phase as it would take on a J3
# StrataFlash (its time on the simulator plus the chip time of the updater's
# requests) against the chip's own time for the script's requests, and the
# two chip times alone.
echo
echo "Flash phase against the chip's own time (J3 StrataFlash typical figures, sim/flashsim/README.md; medians, min-max):"
echo
echo "| images | updater chip time (s) | script chip time (s) | updater chip / script chip | (flash phase + updater chip) / script chip |"
echo "|---|---:|---:|---:|---:|"
for mib in $flash_sizes; do
  awk -v m="$mib" '$1 == m {
      n++; a[n] = $4 / $5; b[n] = ($2 * 1000 + $4) / $5; oc[n] = $4 / 1e9; pc[n] = $5 / 1e9 }
    function med(v,   i, j, t, c) { c = n
      for (i = 1; i <= c; i++) for (j = i + 1; j <= c; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
      return c % 2 ? v[(c + 1) / 2] : (v[c / 2] + v[c / 2 + 1]) / 2 }
    END { if (n == 0) exit
      mo = med(oc); mp = med(pc); ma = med(a); mb = med(b)  # each sorts its array
      printf "| 3 x %s MiB | %.1f | %.1f | %.4f (%.4f-%.4f) | %.4f (%.4f-%.4f) |\n",
        m, mo, mp, ma, a[1], a[n], mb, b[1], b[n] }' "$work/flash-phase.txt"
done
# Benchmark 2's memory: the median VmHWM of each side per case.
echo
echo "Peak memory in benchmark 2 (VmHWM of each process, median of the runs; target: updater -p <= 2 x database + 16 MiB):"
echo
echo "| case (MB:drives) | database (MiB) | updater -p (MiB) | jq (MiB) | updater / database | jq / database | target (MiB) | met |"
echo "|---|---:|---:|---:|---:|---:|---:|---|"
for c in $elig_cases; do
  om=$(awk -v c="$c" '$1 == c && $3 == "ours" { print $5 }' "$work/eligibility.txt" | median)
  pm=$(awk -v c="$c" '$1 == c && $3 == "peer" { print $5 }' "$work/eligibility.txt" | median)
  bytes=$(awk -v c="$c" '$1 == c { print $2; exit }' "$work/eligibility.txt")
  awk -v c="$c" -v b="$bytes" -v o="$om" -v p="$pm" 'BEGIN {
    db = b / 1048576; o = o * 1000 / 1024; p = p * 1000 / 1024; t = 2 * db + 16
    printf "| %s | %.1f | %.1f | %.1f | %.2f | %.2f | %.1f | %s |\n", c, db, o, p, o / db, p / db, t, o <= t ? "yes" : "MISSED" }'
done
t1=$(awk '$1 == "10:1" && $3 == "ours" { print $4 }' "$work/eligibility.txt" | median)
t24=$(awk '$1 == "10:24" && $3 == "ours" { print $4 }' "$work/eligibility.txt" | median)
t240=$(awk '$1 == "10:240" && $3 == "ours" { print $4 }' "$work/eligibility.txt" | median)
awk -v a="$t1" -v b="$t24" -v c="$t240" 'BEGIN {
  printf "\nEligibility growth at 10 MB: %.1f ms at 1 drive, %.1f ms at 24, %.1f ms at 240: %.3f ms per drive beyond the first.\n",
    a, b, c, (c - a) / 239 }'

awk '{ if (!($1 in hi) || $3 > hi[$1]) hi[$1] = $3; if (!($1 in lo) || $3 < lo[$1]) lo[$1] = $3 }
  END { if (hi[64] != "" && hi[512] != "") {
    d = hi[512] - hi[64]; if (d < 0) d = -d
    printf "\nUpdater peak memory (VmHWM of its own process, KiB, lowest-highest over the runs): %d-%d at 64 MiB, %d-%d at 512 MiB; highest differ by %d KiB (target <= 1024): %s.\n",
      lo[64], hi[64], lo[512], hi[512], d, d <= 1024 ? "met" : "MISSED" } }' "$work/upgrade.txt"

echo
echo "In-process figures (Google Benchmark):"
cat "$work/inproc.txt"
