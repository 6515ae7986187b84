#!/usr/bin/env bash
# System calls, futex calls, getsockopt calls, context switches, page faults and processor time
# per stored row, counted by perf on the bare Connector/C loop (8 threads) and on the service
# (a worker per datagram, level info, sent HTTP/2 trace datagrams at RATE), against one private
# MariaDB. With BEFORE, another build's service is counted the same way in the same run.
#
#   bench/flow/syscalls_per_row.sh [ROWS [RATE]]   defaults: 6000 rows, 1800 per second
#   BEFORE=/path/to/other/build                    adds that build's service
#   BUILD=/path/to/build bench/flow/syscalls_per_row.sh
#
# Needs perf (Debian: linux-perf), run as root for the system call tracepoints.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$NIMBREL_ROOT/scripts/lib/mariadb.sh"
source "$NIMBREL_ROOT/scripts/lib/service.sh"
source "$NIMBREL_ROOT/bench/highrate/lib.sh"

rows=${1:-6000}
rate=${2:-1800}
build=$(realpath -m "${BUILD:-$NIMBREL_ROOT/build}")
command -v perf >/dev/null || apt-get install -y -qq linux-perf >/dev/null

cmake -S "$NIMBREL_ROOT" -B "$build" >/dev/null
cmake --build "$build" --target nimbrel tracegen flow_bare_insert -j2 >/dev/null

work=$(mktemp -d)
trap 'bench_teardown "$work"' EXIT
bench_database "$work" nimbrel_syscalls

events=raw_syscalls:sys_enter,syscalls:sys_enter_futex,syscalls:sys_enter_getsockopt
events+=,context-switches,page-faults,task-clock

# per_row NAME STAT_FILE ROWS: one line of counts per row from perf stat's CSV output.
per_row() {
  awk -F, -v name="$1" -v rows="$3" '
    /^[0-9]/ { value[$3] = $1 / rows }
    END {
      printf "  %-28s syscalls %6.2f  futex %5.2f  getsockopt %5.2f  switches %5.2f  faults %5.2f  cpu %4.0f us\n",
        name, value["raw_syscalls:sys_enter"], value["syscalls:sys_enter_futex"],
        value["syscalls:sys_enter_getsockopt"], value["context-switches"], value["page-faults"],
        1000 * value["task-clock"]
    }' "$2"
}

NIMBREL_BENCH_DB_PASSWORD=$db_password perf stat -x, -e "$events" -o "$work/bare.stat" \
  "$build/bench/flow/flow_bare_insert" 127.0.0.1 "$db_port" "$db_name" "$db_name" "$rows" 8 >/dev/null

task=9200
# count_service NAME BINARY: the service's counts while it stores ROWS datagrams.
count_service() {
  local name=$1 binary=$2 perf_pid
  service_start "$binary" "$work" info
  # Every worker waits in its receive before the counting starts, so perf follows all of them.
  sleep 2
  perf stat -x, -e "$events" -o "$work/service.stat" -p "$service_pid" &
  perf_pid=$!
  sleep 1
  task=$((task + 1))
  service_send_http2 "$build/tools/tracegen/tracegen" "$work" "$task" "$rows" "$rate"
  kill -INT "$perf_pid"
  wait "$perf_pid" || true
  service_stop
  per_row "$name (stored $sent_stored)" "$work/service.stat" "$sent_stored"
}

echo "per stored row: $rows rows, the service sent $rate/s at level info"
per_row "bare loop, 8 threads" "$work/bare.stat" "$rows"
count_service "service" "$build/nimbrel/nimbrel"
[ -z "${BEFORE:-}" ] || count_service "service before" "$(realpath "$BEFORE")/nimbrel/nimbrel"
