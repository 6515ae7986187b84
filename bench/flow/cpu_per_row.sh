#!/usr/bin/env bash
# Processor time per stored row: the bare Connector/C loop (connect, SET NAMES, insert, close per
# row), then the service at log level info with a worker per datagram (intake.workers 0, the
# default) and with a pool of 64 workers, in alternating rounds against one private MariaDB. For
# each: microseconds of processor time per row of the storing side (the loop or the service) and
# of the database server (utime+stime from /proc). The service is sent HTTP/2 trace datagrams at a
# rate below what it stores, so that every round stores every row.
#
#   bench/flow/cpu_per_row.sh [ROWS [RATE]]     defaults: 8000 rows per round, 1800 per second
#   ROUNDS=2                                    rounds of the three (default 2)
#   BUILD=/path/to/build bench/flow/cpu_per_row.sh
#   BEFORE=/path/to/other/build                 adds, in each round, that build's service with a
#                                               worker per datagram (e.g. the commit before a change)
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$NIMBREL_ROOT/scripts/lib/mariadb.sh"
source "$NIMBREL_ROOT/scripts/lib/service.sh"
source "$NIMBREL_ROOT/bench/highrate/lib.sh"

rows=${1:-8000}
rate=${2:-1800}
rounds=${ROUNDS:-2}
build=$(realpath -m "${BUILD:-$NIMBREL_ROOT/build}")
ticks=$(getconf CLK_TCK)

cmake -S "$NIMBREL_ROOT" -B "$build" >/dev/null
cmake --build "$build" --target nimbrel tracegen flow_bare_insert -j2 >/dev/null

work=$(mktemp -d)
trap 'bench_teardown "$work"' EXIT
bench_database "$work" nimbrel_cpu
server_pid=$(mariadb_pid)

# report NAME STORED STORER_TICKS SERVER_TICKS
report() {
  awk -v name="$1" -v stored="$2" -v storer="$3" -v server="$4" -v hz="$ticks" 'BEGIN {
    printf "  %-34s stored %6d   storer %6.0f us/row   server %6.0f us/row\n", name, stored,
      1e6 * storer / hz / stored, 1e6 * server / hz / stored }'
}

# The bare loop's own processor time, from its rusage as a child of this shell.
bare_round() {
  local server_before self_before self_after
  server_before=$(cpu_ticks "$server_pid")
  self_before=$(awk '{ print $16 + $17 }' /proc/$$/stat) # children's utime + stime
  NIMBREL_BENCH_DB_PASSWORD=$db_password "$build/bench/flow/flow_bare_insert" 127.0.0.1 \
    "$db_port" "$db_name" "$db_name" "$rows" 8 >/dev/null
  self_after=$(awk '{ print $16 + $17 }' /proc/$$/stat)
  report "bare loop, 8 threads" "$rows" $((self_after - self_before)) \
    $(($(cpu_ticks "$server_pid") - server_before))
}

task=9100
service_round() {
  local workers=$1 binary=${2:-$build/nimbrel/nimbrel} label=${3:-service} service_before server_before
  service_sections=$(printf 'intake:\n  workers: %s\n' "$workers")
  service_start "$binary" "$work" info
  task=$((task + 1))
  service_before=$(cpu_ticks "$service_pid")
  server_before=$(cpu_ticks "$server_pid")
  service_send_http2 "$build/tools/tracegen/tracegen" "$work" "$task" "$rows" "$rate"
  report "$label, intake.workers $workers" "$sent_stored" \
    $(($(cpu_ticks "$service_pid") - service_before)) $(($(cpu_ticks "$server_pid") - server_before))
  service_stop
}

echo "processor time per stored row: $rows rows per round, the service sent $rate/s, level info"
for round in $(seq 1 "$rounds"); do
  echo "round $round"
  bare_round
  service_round 0
  [ -z "${BEFORE:-}" ] || service_round 0 "$(realpath "$BEFORE")/nimbrel/nimbrel" "service before"
  service_round 64
done
