#!/usr/bin/env bash
# Insert curve: the bare Connector/C loop's best rate over 8, 64 and 1,024 threads, then the
# service offered HTTP/2 trace datagrams at rising rates (fractions of that best) up to the first
# rate it cannot store whole, and at twice its highest lossless rate. One private MariaDB, one
# run, so the figures compare.
#
#   bench/flow/curve.sh [ROWS]              rows per step (default 6000; twice that when doubled)
#   CONNECTIONS=16 bench/flow/curve.sh      store.connections (default: the service's default)
#   LEVEL=debug bench/flow/curve.sh         the service's log level (default info)
#   BUILD=/path/to/build bench/flow/curve.sh
#
# The lossless rate of a step is the rows it stored per second when it stored every row.
# Goals: the highest lossless rate is at least 0.95 of the bare loop's best; offered twice that
# rate, the service still stores at least 0.95 of its highest lossless rate per second.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$NIMBREL_ROOT/scripts/lib/mariadb.sh"
source "$NIMBREL_ROOT/scripts/lib/service.sh"

rows=${1:-6000}
level=${LEVEL:-info}
build=$(realpath -m "${BUILD:-$NIMBREL_ROOT/build}")
tracegen=$build/tools/tracegen/tracegen
steps="0.60 0.70 0.80 0.85 0.90 0.95 1.00 1.05 1.10 1.20 1.35 1.50"

cmake -S "$NIMBREL_ROOT" -B "$build" >/dev/null
cmake --build "$build" --target nimbrel tracegen flow_bare_insert -j2 >/dev/null

work=$(mktemp -d)
trap 'bench_teardown "$work"' EXIT
bench_database "$work" nimbrel_bench

best=0
for threads in 8 64 1024; do
  bare=$(NIMBREL_BENCH_DB_PASSWORD=$db_password "$build/bench/flow/flow_bare_insert" 127.0.0.1 \
    "$db_port" "$db_name" "$db_name" "$rows" "$threads")
  printf '  bare Connector/C loop, %4d threads  %8.1f rows/s\n' "$threads" "$bare"
  best=$(awk -v a="$best" -v b="$bare" 'BEGIN { print (b > a) ? b : a }')
done

if [ -n "${CONNECTIONS:-}" ]; then
  service_sections=$(printf 'store:\n  connections: %s' "$CONNECTIONS")
fi
service_start "$build/nimbrel/nimbrel" "$work" "$level"
echo "  service, log level $level, store.connections ${CONNECTIONS:-default}:"

task=8000
lossless=0
for step in $steps; do
  rate=$(awk -v b="$best" -v s="$step" 'BEGIN { printf "%.0f", b * s }')
  task=$((task + 1))
  service_send_http2 "$tracegen" "$work" "$task" "$rows" "$rate"
  awk -v rate="$rate" -v step="$step" -v rows="$rows" -v stored="$sent_stored" \
    -v seconds="$sent_seconds" -v drops="$sent_drops" 'BEGIN {
    printf "    offered %6d/s (%.2f of best)  stored %6d of %6d  %8.1f rows/s  kernel drops %d\n",
      rate, step, stored, rows, stored / seconds, drops }'
  [ "$sent_stored" -ge "$rows" ] || break
  # What it stored per second, not what was offered: a queue in the socket buffer can hide a
  # service slower than the offered rate for a while.
  lossless=$(awk -v s="$sent_stored" -v t="$sent_seconds" 'BEGIN { printf "%.0f", s / t }')
done

doubled=$((2 * lossless))
task=$((task + 1))
service_send_http2 "$tracegen" "$work" "$task" "$((2 * rows))" "$doubled"
overload=$(awk -v s="$sent_stored" -v t="$sent_seconds" 'BEGIN { print s / t }')
printf '    offered %6d/s (twice lossless) stored %6d of %6d  %8.1f rows/s  kernel drops %d\n' \
  "$doubled" "$sent_stored" "$((2 * rows))" "$overload" "$sent_drops"
insert_errors=$(grep -c "Failed to insert table trace_data" "$work"/log/nimbrel.log-* || true)

awk -v best="$best" -v lossless="$lossless" -v overload="$overload" -v errors="$insert_errors" '
BEGIN {
  first = lossless / best
  second = lossless > 0 ? overload / lossless : 0
  printf "\ninsert curve: bare best %.1f rows/s; failed inserts %d\n", best, errors
  printf "  highest lossless rate / bare best           %6.3f  (goal: at least 0.950)\n", first
  printf "  stored at twice that / highest lossless     %6.3f  (goal: at least 0.950)\n", second
  printf "  goal %s\n", (first >= 0.95 && second >= 0.95) ? "met" : "NOT met"
}'
echo "Repeat with: bench/flow/curve.sh $rows   (CONNECTIONS=${CONNECTIONS:-<default>}, LEVEL=$level)"
