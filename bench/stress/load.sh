#!/usr/bin/env bash
# Load: a bounded stream of HTTP/2 trace datagrams sent over loopback at increasing rates to one
# running service, against a private MariaDB. For each rate: the rows stored per second (first
# datagram sent to last row stored), rows lost, the datagrams the kernel dropped for a full
# receive queue (Udp RcvbufErrors in /proc/net/snmp, counted for the whole machine) and insert
# errors in the log; at the end the service's peak memory (VmHWM).
#
#   bench/stress/load.sh [COUNT [RATE...]]    defaults: 5000 datagrams at 500 1000 2000 4000 8000
#                                             and 0 (as fast as tracegen sends)
#   LEVEL=info bench/stress/load.sh           the service's log level (default debug, as shipped)
#   SAMPLE=ngap                               the traced message: http2 (default), ngap or pfcp
#   DISSECTOR_MODE=resident                   dissector.mode (default spawn)
#   IDLE=60                                   seconds without a new row before the rest counts as
#                                             lost (default 10; resident dissectors take seconds
#                                             to start)
#   BUILD=/path/to/build                      build folder (default build/)
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$NIMBREL_ROOT/scripts/lib/mariadb.sh"
source "$NIMBREL_ROOT/scripts/lib/service.sh"

count=${1:-5000}
shift || true
rates=("$@")
[ ${#rates[@]} -gt 0 ] || rates=(500 1000 2000 4000 8000 0)
level=${LEVEL:-debug}
sample=${SAMPLE:-http2}
build=$(realpath -m "${BUILD:-$NIMBREL_ROOT/build}")

cmake -S "$NIMBREL_ROOT" -B "$build" >/dev/null
cmake --build "$build" --target nimbrel tracegen nimbrel-dissector -j2 >/dev/null
export PATH="$build/lib/decode/dissect/helper:$PATH"  # resident mode's nimbrel-dissector

work=$(mktemp -d)
trap 'bench_teardown "$work"' EXIT
bench_database "$work" nimbrel_load
insert_errors() { cat "$work"/log/nimbrel.log-* | grep -c "Failed to insert table trace_data" || true; }

service_start "$build/nimbrel/nimbrel" "$work" "$level"

echo "load: $count $sample trace datagrams per rate, log level $level," \
  "dissector.mode ${DISSECTOR_MODE:-spawn}, $(nproc) processors"
printf '%10s %10s %8s %8s %12s %14s\n' "rate/s" "rows/s" "stored" "lost" "kernel drops" "insert errors"
task=9000
for rate in "${rates[@]}"; do
  task=$((task + 1))
  drops_before=$(udp_receive_errors)
  errors_before=$(insert_errors)
  start=$(date +%s.%N)
  "$build/tools/tracegen/tracegen" --to "$service_addr" --sample "$sample" --teid "$task" \
    --count "$count" --rate "$rate" --increment-timestamp --quiet >/dev/null
  # Until every row is there, or nothing new has come for IDLE seconds (the rest is lost).
  stored=0
  finish=$start
  last_change=$SECONDS
  while [ "$stored" -lt "$count" ] && [ $((SECONDS - last_change)) -lt "${IDLE:-10}" ]; do
    sleep 0.05
    now=$(count_rows "$task")
    if [ "$now" != "$stored" ]; then
      stored=$now
      finish=$(date +%s.%N)
      last_change=$SECONDS
    fi
  done
  drops=$(($(udp_receive_errors) - drops_before))
  errors=$(($(insert_errors) - errors_before))
  awk -v rate="$rate" -v stored="$stored" -v count="$count" -v start="$start" -v finish="$finish" \
    -v drops="$drops" -v errors="$errors" 'BEGIN {
      seconds = finish - start
      printf "%10s %10.0f %8d %8d %12d %14d\n", (rate == 0 ? "max" : rate),
        (seconds > 0 ? stored / seconds : 0), stored, count - stored, drops, errors
    }'
done
echo "peak memory (VmHWM): $(service_peak_rss_kib "$service_pid") KiB"
kill -0 "$service_pid" || { echo "the service has ended" >&2; exit 1; }
