#!/usr/bin/env bash
# Burst: 1024 NGAP trace datagrams sent at once while every dissector run is slow (a fake tshark
# on the service's PATH that waits DELAY seconds), so that all 1024 datagram workers are busy at
# the same time. Reports whether every row arrived, how many dissector runs overlapped at most
# (the service admits one per processor), the datagrams the kernel dropped (Udp RcvbufErrors,
# whole machine) and the service's peak memory (VmHWM) against its memory when idle.
#
#   bench/stress/burst.sh [COUNT [DELAY]]    defaults: 1024 datagrams, 0.05 s per dissector run
#   BUILD=/path/to/build                     build folder (default build/)
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$NIMBREL_ROOT/scripts/lib/mariadb.sh"
source "$NIMBREL_ROOT/scripts/lib/service.sh"

count=${1:-1024}
delay=${2:-0.05}
build=$(realpath -m "${BUILD:-$NIMBREL_ROOT/build}")
task=9100

cmake -S "$NIMBREL_ROOT" -B "$build" >/dev/null
cmake --build "$build" --target nimbrel tracegen -j2 >/dev/null

work=$(mktemp -d)
# Capture files are named after the timestamp and stay in /tmp; these go with the work folder.
first_timestamp=$((910000000 + RANDOM * 2048))
cleanup() {
  bench_teardown "$work"
  for i in $(seq 0 $((count - 1))); do rm -f "/tmp/ng$((first_timestamp + i)).pcap"; done
}
trap cleanup EXIT

# The fake dissector counts the runs under way (under a lock) and notes the count at each start.
mkdir -p "$work/bin"
cat >"$work/bin/tshark" <<EOF
#!/bin/sh
exec 9>>"$work/runs.lock"
flock 9; n=\$((\$(cat "$work/running" 2>/dev/null || echo 0) + 1)); echo \$n >"$work/running"
echo \$n >>"$work/starts"; flock -u 9
sleep $delay
flock 9; echo \$((\$(cat "$work/running") - 1)) >"$work/running"; flock -u 9
echo '<pdml></pdml>'
EOF
chmod +x "$work/bin/tshark"

bench_database "$work" nimbrel_burst
service_start "$build/nimbrel/nimbrel" "$work" debug env PATH="$work/bin:$PATH"
sleep 1
idle=$(service_rss_kib "$service_pid")
drops_before=$(udp_receive_errors)
start=$(date +%s.%N)
"$build/tools/tracegen/tracegen" --to "$service_addr" --sample ngap --teid "$task" \
  --count "$count" --timestamp "$first_timestamp" --increment-timestamp --quiet >/dev/null
# Rows come only once both of a datagram's dissector runs are done, and the runs are served in
# arrival order (all first runs before the second ones), so progress is rows or runs.
count_runs() { if [ -f "$work/starts" ]; then wc -l <"$work/starts"; else echo 0; fi; }
stored=0
progress=0
last_change=$SECONDS
while [ "$stored" -lt "$count" ] && [ $((SECONDS - last_change)) -lt 30 ]; do
  sleep 0.2
  stored=$(count_rows "$task")
  now="$stored/$(count_runs)"
  if [ "$now" != "$progress" ]; then
    progress=$now
    last_change=$SECONDS
  fi
done
seconds=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')
drops=$(($(udp_receive_errors) - drops_before))
overlap=$(sort -n "$work/starts" | tail -n 1)
runs=$(wc -l <"$work/starts")

echo "burst: $count NGAP trace datagrams at once, dissector runs of $delay s, $(nproc) processors"
echo "  rows stored            $stored of $count in $seconds s"
echo "  dissector runs         $runs (two per datagram), at most $overlap at once"
echo "  kernel drops           $drops"
echo "  memory idle (VmRSS)    $idle KiB"
echo "  peak memory (VmHWM)    $(service_peak_rss_kib "$service_pid") KiB"
kill -0 "$service_pid" || { echo "the service has ended" >&2; exit 1; }
[ "$stored" -eq "$count" ] || { echo "rows lost" >&2; exit 1; }
