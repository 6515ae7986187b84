#!/usr/bin/env bash
# Flow benchmark: rows stored per second by the service for HTTP/2 trace datagrams sent at a fixed
# rate, beside a bare Connector/C loop (connect, SET NAMES, insert, close per row) at the same
# concurrency, both against one private MariaDB in one run. The datagrams go out at the rate the
# bare loop reached, so the service is asked for exactly the baseline's throughput.
#
#   bench/flow/run.sh [ROWS [CONCURRENCY]]       defaults: 5000 rows, 8 threads in the bare loop
#   LEVEL=info bench/flow/run.sh                 the service's log level (default debug, as shipped)
#   RATE=800 bench/flow/run.sh                   send at this rate instead of the baseline's
#   BUILD=/path/to/build bench/flow/run.sh       build folder (default build, as scripts/test)
#
# Goal: the service stores at least 0.9 of the bare loop's rows per second and loses nothing.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$NIMBREL_ROOT/scripts/lib/mariadb.sh"
source "$NIMBREL_ROOT/scripts/lib/service.sh"

rows=${1:-5000}
concurrency=${2:-8}
level=${LEVEL:-debug}
build=$(realpath -m "${BUILD:-$NIMBREL_ROOT/build}")
task=7007

cmake -S "$NIMBREL_ROOT" -B "$build" >/dev/null
cmake --build "$build" --target nimbrel tracegen flow_bare_insert -j2 >/dev/null

work=$(mktemp -d)
trap 'bench_teardown "$work"' EXIT
bench_database "$work" nimbrel_bench

echo "== bare Connector/C loop: $rows rows, $concurrency threads"
bare=$(NIMBREL_BENCH_DB_PASSWORD=$db_password "$build/bench/flow/flow_bare_insert" 127.0.0.1 \
  "$db_port" "$db_name" "$db_name" "$rows" "$concurrency")
rate=${RATE:-$(printf '%.0f' "$bare")}

echo "== service: $rows HTTP/2 trace datagrams at $rate per second, log level $level"
service_start "$build/nimbrel/nimbrel" "$work" "$level"

service_send_http2 "$build/tools/tracegen/tracegen" "$work" "$task" "$rows" "$rate"
stored=$sent_stored drops=$sent_drops
insert_errors=$(grep -c "Failed to insert table trace_data" "$work"/log/nimbrel.log-* || true)

awk -v rows="$rows" -v stored="$stored" -v bare="$bare" -v seconds="$sent_seconds" \
  -v rate="$rate" -v concurrency="$concurrency" -v level="$level" -v errors="$insert_errors" \
  -v drops="$drops" 'BEGIN {
  service = seconds > 0 ? stored / seconds : 0
  ratio = service / bare
  printf "\nflow benchmark: %d HTTP/2 trace datagrams sent at %d per second, log level %s\n", rows, rate, level
  printf "  bare Connector/C loop (%d threads)  %8.1f rows/s\n", concurrency, bare
  printf "  service                             %8.1f rows/s  (stored %d of %d, lost %d)\n", service, stored, rows, rows - stored
  printf "    dropped by a full receive queue %d, failed inserts %d\n", drops, errors
  printf "  ratio service / bare                %8.3f        (goal: at least 0.900 with nothing lost)\n", ratio
  printf "  goal %s\n", (ratio >= 0.9 && stored == rows) ? "met" : "NOT met"
}'
echo "Repeat with: bench/flow/run.sh $rows $concurrency   (LEVEL=$level; RATE=<per second> to fix the rate)"
