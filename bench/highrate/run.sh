#!/usr/bin/env bash
# High-rate benchmark: HTTP/2 trace datagrams over loopback at rising rates and one burst, to the
# service in batch mode with a fixed intake pool, then in row mode for contrast, then the same
# streams through rsyslog (imudp in, ommysql out: one row per message) into a table of the same
# private MariaDB, in the same run. Per step: rows stored per second (first datagram sent to last
# row stored), rows lost and why (the service's intake queue, the socket receive buffer as the
# service counts it, the machine's Udp RcvbufErrors, records the spool dropped), CPU of the
# receiver and of the database server (utime+stime, % of one core), and at the end the peak
# memory (VmHWM).
#
#   bench/highrate/run.sh                     defaults below
#   SECONDS_PER_STEP=60 bench/highrate/run.sh  how long each rate is sent (default 15)
#   RATES="20000 50000" RSYSLOG_RATES="5000 10000" ROW_RATES="2000 5000"
#   BURST=200000          datagrams sent as fast as the senders can, after the curve
#   SENDERS=2             tracegen processes sharing each step
#   WORKERS=4             intake.workers in batch mode
#   CONNECTIONS=64        store.connections (default: the mode's own, 4 in batch mode)
#   LEVEL=info            the service's log level
#   SKIP_RSYSLOG=1 / SKIP_ROW=1
#   LAYOUTS="new old"     the service's steps on trace_data as nimbrel-admin lays it out (new:
#                         daily partitions and the read indexes) and then on the layout of earlier
#                         versions (old: the primary key only), in the same run; default new
#   BUILD=/path/to/build  build folder (default build/)
#
# Goals: at least 50,000 rows/s with nothing lost (the goal asks for 60 s: SECONDS_PER_STEP=60),
# at least 3 times rsyslog's highest lossless rate, peak memory at most 256 MiB.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$NIMBREL_ROOT/scripts/lib/mariadb.sh"
source "$NIMBREL_ROOT/scripts/lib/service.sh"
source "$NIMBREL_ROOT/bench/highrate/lib.sh"

step_seconds=${SECONDS_PER_STEP:-15}
read -r -a rates <<<"${RATES:-10000 20000 30000 40000 50000 75000 100000}"
read -r -a rsyslog_rates <<<"${RSYSLOG_RATES:-5000 10000 15000 20000 30000}"
read -r -a row_rates <<<"${ROW_RATES:-2000 5000 10000}"
burst=${BURST:-200000}
read -r -a layouts <<<"${LAYOUTS:-new}"
senders=${SENDERS:-2}
workers=${WORKERS:-4}
level=${LEVEL:-info}
build=$(realpath -m "${BUILD:-$NIMBREL_ROOT/build}")
tracegen=$build/tools/tracegen/tracegen
ticks=$(getconf CLK_TCK)

if [ -z "${SKIP_RSYSLOG:-}" ] && ! command -v rsyslogd >/dev/null; then
  apt-get install -y --no-install-recommends rsyslog rsyslog-mysql >/dev/null
fi
cmake -S "$NIMBREL_ROOT" -B "$build" >/dev/null
cmake --build "$build" --target nimbrel tracegen -j2 >/dev/null

work=$(mktemp -d)
rsyslog_pid=
teardown() {
  [ -z "$rsyslog_pid" ] || { kill "$rsyslog_pid" 2>/dev/null; wait "$rsyslog_pid" 2>/dev/null; }
  bench_teardown "$work"
}
trap teardown EXIT
# The server's own sizes, not the small ones of the test suite's servers: with a 16 MiB redo log
# the server spends its processor on flushing pages once tens of thousands of rows come in
# each second.
bench_database "$work" nimbrel_highrate --innodb-buffer-pool-size=128M --innodb-log-file-size=96M
server_pid=$(mariadb_pid)

# step NAME RECEIVER_PID TO TABLE TASK RATE COUNT: one row of the table below.
step() {
  local name=$1 receiver=$2 to=$3 table=$4 task=$5 rate=$6 count=$7
  local first drops_before spool_before kernel_before rcpu_before scpu_before start
  # Every step starts from an empty table, so that a later step does not pay for the rows of the
  # ones before it (a table larger than the server's buffer pool costs it more per row).
  db_query "TRUNCATE TABLE $table"
  first=0
  read -r -a drops_before <<<"$(service_drop_totals "$work/log")"
  spool_before=$(spool_drop_total "$work/log")
  kernel_before=$(udp_receive_errors)
  rcpu_before=$(cpu_ticks "$receiver")
  scpu_before=$(cpu_ticks "$server_pid")
  start=$(date +%s.%N)
  send_stream "$tracegen" "$to" "$task" "$rate" "$count" "$senders"
  wait_rows "$table" "$first" "$count"
  sleep 1.2 # the service reports its drops once a second
  local -a drops_after
  read -r -a drops_after <<<"$(service_drop_totals "$work/log")"
  awk -v name="$name" -v rate="$rate" -v sent="$sent_rate" -v count="$count" \
    -v stored="$rows_stored" -v start="$start" -v finish="$rows_finish" \
    -v queue=$((drops_after[0] - drops_before[0])) -v socket=$((drops_after[1] - drops_before[1])) \
    -v kernel=$(($(udp_receive_errors) - kernel_before)) \
    -v spool=$(($(spool_drop_total "$work/log") - spool_before)) \
    -v spooled="$(du -sb "$work/spool" 2>/dev/null | cut -f1)" \
    -v rcpu=$(($(cpu_ticks "$receiver") - rcpu_before)) \
    -v scpu=$(($(cpu_ticks "$server_pid") - scpu_before)) -v hz="$ticks" \
    -v rss="$(service_peak_rss_kib "$receiver")" 'BEGIN {
      seconds = finish - start
      printf "%-8s %7s %7d %8d %8d %9.0f %7d %7d %7d %7d %6d %9d %6.0f%% %6.0f%% %8.1f\n",
        name, (rate == 0 ? "burst" : rate), sent, count, stored, (seconds > 0 ? stored / seconds : 0),
        count - stored, queue, socket, kernel, spool, spooled + 0,
        100 * rcpu / hz / seconds, 100 * scpu / hz / seconds, rss / 1024
    }' | tee -a "$work/steps"
}

# lossless_rate RATE HIGHEST: the higher of HIGHEST and the rate the last step sent, if that step
# was a steady rate (not the burst) and lost nothing. A rate is sustained when every datagram sent
# at it was stored; the stored rows per second of a step fall a little short of it, since the step
# ends with the last row stored.
lossless_rate() {
  local -a last
  read -r -a last <<<"$(tail -n 1 "$work/steps")"
  if [ "$1" -gt 0 ] && [ "${last[6]}" -eq 0 ] && [ "${last[2]}" -gt "$2" ]; then
    echo "${last[2]}"
  else
    echo "$2"
  fi
}

header() {
  printf '%-8s %7s %7s %8s %8s %9s %7s %7s %7s %7s %6s %9s %7s %7s %8s\n' receiver "rate/s" \
    "sent/s" sent stored "rows/s" lost queue socket kernel spool "spool B" "cpu" "db cpu" "VmHWM MiB"
}

echo "high-rate benchmark: $step_seconds s per rate, $senders senders, $(nproc) processors, log level $level"
echo "  lost = sent - stored; queue/socket: the service's own drop counts; kernel: Udp RcvbufErrors"
echo "  of the whole machine; spool: records the spool dropped; spool B: spool folder size after"
echo "  the step; cpu: receiver, db cpu: MariaDB, in % of one core over the step"

# The service in batch mode; the sender's capacity is measured through it once.
highrate_service_sections "$work" "$workers" batch
batch_sections=$service_sections
service_start "$build/nimbrel/nimbrel" "$work" "$level"
task=20000

echo
echo "== sender capacity: one tracegen as fast as it can (200,000 datagrams to the service)"
task=$((task + 1))
first=$(db_query "SELECT COALESCE(MAX(id), 0) FROM trace_data")
send_stream "$tracegen" "$service_addr" "$task" 0 200000 1
wait_rows trace_data "$first" 200000
echo "  one sender: $sent_rate datagrams/s"
service_stop

lossless_batch=0
batch_rss=0
for layout in "${layouts[@]}"; do
  use_layout "$layout"
  echo
  echo "== service, store.mode batch, intake.workers $workers, $layout layout"
  service_sections=$batch_sections
  service_start "$build/nimbrel/nimbrel" "$work" "$level"
  header
  lossless=0
  for rate in "${rates[@]}" 0; do
    task=$((task + 1))
    count=$((rate > 0 ? rate * step_seconds : burst))
    step batch "$service_pid" "$service_addr" trace_data "$task" "$rate" "$count"
    lossless=$(lossless_rate "$rate" "$lossless")
  done
  echo "highest rate sent with nothing lost, $layout layout: $lossless/s"
  # The goals below are the layout of this version's.
  if [ "$layout" = new ]; then
    lossless_batch=$lossless
    batch_rss=$(service_peak_rss_kib "$service_pid")
  fi
  service_stop
  echo "failed batch inserts (rolled back, then spooled and replayed): $(cat "$work"/log/nimbrel.log-* |
    grep -c "Failed to insert table trace_data" || true)"
  echo "$(grep -h "batch store stopped" "$work"/log/nimbrel.log-* | tail -n 1 | sed 's/^.*batch store/batch store/')"

  if [ -z "${SKIP_ROW:-}" ]; then
    echo
    echo "== service, store.mode row (the default), intake.workers 0 (the default), $layout layout"
    service_sections=
    service_start "$build/nimbrel/nimbrel" "$work" "$level"
    header
    for rate in "${row_rates[@]}"; do
      task=$((task + 1))
      step row "$service_pid" "$service_addr" trace_data "$task" "$rate" $((rate * step_seconds))
    done
    service_stop
  fi
done

lossless_rsyslog=0
if [ -z "${SKIP_RSYSLOG:-}" ]; then
  echo
  echo "== rsyslog $(rsyslogd -v | head -n 1 | awk '{ print $2 }'): imudp to ommysql, one INSERT per message, default queues"
  rs=$work/rsyslog
  mkdir -p "$rs/spool"
  db_query "CREATE TABLE rsyslog_data (id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    msg MEDIUMBLOB NOT NULL) ENGINE=InnoDB"
  rs_port=$(free_udp_port)
  (
    umask 077
    cat >"$rs/rsyslog.conf" <<CONF
global(workDirectory="$rs/spool")
module(load="imudp")
module(load="ommysql")
input(type="imudp" address="127.0.0.1" port="$rs_port" rcvbufSize="${RECEIVE_BUFFER:-4194304}")
template(name="traceRow" type="string" option.sql="on"
         string="INSERT INTO rsyslog_data (msg) VALUES ('%msg%')")
action(type="ommysql" server="127.0.0.1" serverport="$db_port" db="$db_name" uid="$db_name"
       pwd="$db_password" template="traceRow")
CONF
  )
  rsyslogd -n -f "$rs/rsyslog.conf" -i "$rs/rsyslogd.pid" >"$rs/stdout" 2>&1 &
  rsyslog_pid=$!
  for _ in $(seq 1 100); do
    grep -q " $(printf '0100007F:%04X' "$rs_port") " /proc/net/udp && break
    sleep 0.1
  done
  header
  for rate in "${rsyslog_rates[@]}" 0; do
    task=$((task + 1))
    count=$((rate > 0 ? rate * step_seconds : burst))
    step rsyslog "$rsyslog_pid" "127.0.0.1:$rs_port" rsyslog_data "$task" "$rate" "$count"
    lossless_rsyslog=$(lossless_rate "$rate" "$lossless_rsyslog")
  done
fi

awk -v batch="$lossless_batch" -v rs="$lossless_rsyslog" -v rss="$batch_rss" \
  -v seconds="$step_seconds" 'BEGIN {
  printf "\nhighest rate sent with nothing lost: service (batch) %d/s, rsyslog %d/s", batch, rs
  if (rs > 0) printf ", ratio %.2f", batch / rs
  printf "\n  at least 50,000 rows/s lossless (%d s steps)   %s\n", seconds, (batch >= 50000 ? "met" : "NOT met")
  if (rs > 0) printf "  at least 3 times rsyslog                      %s\n", (batch >= 3 * rs ? "met" : "NOT met")
  printf "  peak memory %.1f MiB, at most 256 MiB         %s\n", rss / 1024, (rss <= 262144 ? "met" : "NOT met")
}'
echo "Repeat with: SECONDS_PER_STEP=$step_seconds RATES=\"${rates[*]}\" RSYSLOG_RATES=\"${rsyslog_rates[*]}\"" \
  "ROW_RATES=\"${row_rates[*]}\" BURST=$burst SENDERS=$senders WORKERS=$workers LAYOUTS=\"${layouts[*]}\"" \
  "${SKIP_ROW:+SKIP_ROW=1 }${SKIP_RSYSLOG:+SKIP_RSYSLOG=1 }bench/highrate/run.sh"
