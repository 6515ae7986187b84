#!/usr/bin/env bash
# High-rate faults: the service in batch mode while its database goes away, and while it is itself
# killed. Each datagram carries a timestamp of its own, so a row stored twice shows as a repeated
# timestamp.
#
# 1. Database stopped: a stream of RATE/s for STREAM s; the private MariaDB is shut down STOP_AT s
#    in and started again STOP_FOR s later. Every datagram the service received (sent minus its
#    own queue and socket drop counts) must be stored exactly once, and the spool must be empty
#    within 30 s of the database's return.
# 2. SIGKILL: the database is stopped, a stream of KILL_STREAM s of RATE/s starts (it goes to the
#    spool), the service is killed with SIGKILL KILL_AT s in, the stream ends (to a closed port),
#    the database and the service are started again. Every record that reached the spool (the
#    service logs what it replays) must be stored exactly once; what was still in memory is lost.
#
#   bench/highrate/faults.sh
#   RATE=10000 STREAM=60 STOP_AT=15 STOP_FOR=30 KILL_STREAM=10 KILL_AT=5 WORKERS=4 LEVEL=info
#   BUILD=/path/to/build
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$NIMBREL_ROOT/scripts/lib/mariadb.sh"
source "$NIMBREL_ROOT/scripts/lib/service.sh"
source "$NIMBREL_ROOT/bench/highrate/lib.sh"

rate=${RATE:-10000}
stream=${STREAM:-60}
stop_at=${STOP_AT:-15}
stop_for=${STOP_FOR:-30}
kill_stream=${KILL_STREAM:-10}
kill_at=${KILL_AT:-5}
workers=${WORKERS:-4}
level=${LEVEL:-info}
build=$(realpath -m "${BUILD:-$NIMBREL_ROOT/build}")
tracegen=$build/tools/tracegen/tracegen

cmake -S "$NIMBREL_ROOT" -B "$build" >/dev/null
cmake --build "$build" --target nimbrel tracegen -j2 >/dev/null

work=$(mktemp -d)
trap 'bench_teardown "$work"' EXIT
bench_database "$work" nimbrel_faults
highrate_service_sections "$work" "$workers" batch

# spool_files: how many spool files are waiting.
spool_files() {
  find "$work/spool" -name '*.spool' 2>/dev/null | wc -l
}

# wait_spool_empty LIMIT: waits at most LIMIT s for an empty spool; prints the seconds it took
# (from the call), or "never".
wait_spool_empty() {
  local limit=$1 start
  start=$(date +%s.%N)
  while [ "$(spool_files)" -gt 0 ]; do
    if awk -v s="$start" -v n="$(date +%s.%N)" -v l="$limit" 'BEGIN { exit !(n - s > l) }'; then
      echo never
      return
    fi
    sleep 0.1
  done
  awk -v s="$start" -v n="$(date +%s.%N)" 'BEGIN { printf "%.1f", n - s }'
}

# task_figures TASK: "ROWS DISTINCT" for the task's rows (distinct by timestamp).
task_figures() {
  db_query "SELECT COUNT(*), COUNT(DISTINCT timestamp) FROM trace_data WHERE task_id = $1" |
    tr '\t' ' '
}

# replayed_records: records the service's log says it replayed from the spool, in all.
replayed_records() {
  cat "$work"/log/nimbrel.log-* | { grep -o 'replayed [0-9]* batches, [0-9]* records' || true; } |
    awk '{ r += $4 } END { print r + 0 }'
}

echo "high-rate faults: store.mode batch, intake.workers $workers, log level $level, $(nproc) processors"

echo
echo "== 1. database stopped for $stop_for s, $stop_at s into a $stream s stream of $rate/s"
service_start "$build/nimbrel/nimbrel" "$work" "$level"
task=31001
sent=$((rate * stream))
send_stream "$tracegen" "$service_addr" "$task" "$rate" "$sent" 1 &
sender=$!
sleep "$stop_at"
mariadb_stop "$db_dir"
stopped=$(date +%s.%N)
sleep "$stop_for"
mariadb_start "$db_dir" "$db_port"
back=$(date +%s.%N)
spool_peak=$(du -sb "$work/spool" | cut -f1)
empty_after=$(wait_spool_empty 120)
wait "$sender"
read -r queue socket <<<"$(service_drop_totals "$work/log")"
first=$(db_query "SELECT COALESCE(MIN(id), 1) - 1 FROM trace_data WHERE task_id = $task")
wait_rows trace_data "$first" $((sent - queue - socket))
read -r rows distinct <<<"$(task_figures "$task")"
received=$((sent - queue - socket))
awk -v sent="$sent" -v queue="$queue" -v socket="$socket" -v received="$received" \
  -v rows="$rows" -v distinct="$distinct" -v empty="$empty_after" -v down="$stopped" \
  -v up="$back" -v spooled="$spool_peak" -v replayed="$(replayed_records)" \
  -v spool_dropped="$(spool_drop_total "$work/log")" 'BEGIN {
  printf "  sent %d; dropped by the service: %d with the queue full, %d with the socket buffer full\n", sent, queue, socket
  printf "  database down for %.1f s; spool at its return %d bytes; %d records replayed; spool dropped %d\n", up - down, spooled, replayed, spool_dropped
  printf "  received %d, stored %d rows, %d distinct, %d stored twice, %d missing\n", received, rows, distinct, rows - distinct, received - distinct
  printf "  spool empty %s s after the database came back (the stream still running)\n", empty
  ok = (rows == distinct && distinct == received && empty != "never" && empty <= 30)
  printf "  every datagram received stored exactly once, spool emptied: %s\n", (ok ? "met" : "NOT met")
}'
echo "  peak memory (VmHWM): $(service_peak_rss_kib "$service_pid") KiB"
service_stop

echo
echo "== 2. SIGKILL $kill_at s into a $kill_stream s stream of $rate/s with the database stopped, then restart"
service_start "$build/nimbrel/nimbrel" "$work" "$level"
task=31002
sent=$((rate * kill_stream))
mariadb_stop "$db_dir"
send_stream "$tracegen" "$service_addr" "$task" "$rate" "$sent" 1 &
sender=$!
sleep "$kill_at"
kill -KILL "$service_pid"
wait "$service_pid" 2>/dev/null || true
service_pid=
wait "$sender"
read -r queue socket <<<"$(service_drop_totals "$work/log")"
spool_bytes=$(du -sb "$work/spool" | cut -f1)
replayed_before=$(replayed_records)
mariadb_start "$db_dir" "$db_port"
service_start "$build/nimbrel/nimbrel" "$work" "$level"
empty_after=$(wait_spool_empty 120)
sleep 1
read -r rows distinct <<<"$(task_figures "$task")"
replayed=$(($(replayed_records) - replayed_before))
damaged=$(cat "$work"/log/nimbrel.log-* | grep -c 'damaged bytes skipped' || true)
awk -v sent="$sent" -v queue="$queue" -v socket="$socket" -v rows="$rows" \
  -v distinct="$distinct" -v replayed="$replayed" -v spooled="$spool_bytes" -v empty="$empty_after" \
  -v damaged="$damaged" -v at="$kill_at" -v stream="$kill_stream" 'BEGIN {
  printf "  sent %d (about %d before the kill); dropped by the service before the kill: %d queue, %d socket buffer (as last logged)\n", sent, sent * at / stream, queue, socket
  printf "  spool at the kill %d bytes; replayed after the restart %d records (damaged-tail lines: %d)\n", spooled, replayed, damaged
  printf "  stored %d rows, %d distinct, %d stored twice; lost with the kill (in memory, about): %d\n", rows, distinct, rows - distinct, sent * at / stream - queue - socket - distinct
  printf "  spool empty %s s after the restart\n", empty
  ok = (rows == distinct && distinct == replayed)
  printf "  every record that reached the spool stored exactly once: %s\n", (ok ? "met" : "NOT met")
}'
echo "Repeat with: RATE=$rate STREAM=$stream STOP_AT=$stop_at STOP_FOR=$stop_for KILL_STREAM=$kill_stream KILL_AT=$kill_at bench/highrate/faults.sh"
