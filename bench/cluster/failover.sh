#!/usr/bin/env bash
# Failover test against the local Galera cluster (scripts/cluster): two service instances in
# batch mode, each with its own spool, store through haproxy while each gets a steady stream of
# HTTP/2 trace datagrams (a task of its own, every datagram with a timestamp of its own).
#
# 1. Kill: KILL_AT s into the stream the node haproxy sends the connections to is killed with
#    SIGKILL; START_AFTER s later it is started again and catches up (incremental transfer).
# 2. Rolling restart: under a new stream, each node in turn is shut down in order and started
#    again, the next one only once the restarted node is synced.
#
# After each phase the streams stop and the instances' spools must empty; then every datagram an
# instance received (sent less what it logged as dropped) must be stored exactly once (rows,
# distinct timestamps). At the end the instances are stopped (SIGTERM, status 0) and the three
# nodes must hold the same rows: the same counts, CHECKSUM TABLE of trace_data and trace_batch,
# and an md5 over the rows in id order. Exits 0 when all holds, 1 otherwise.
#
#   bench/cluster/failover.sh                 (as root; brings the cluster up when it is not)
#   RATE=1000 KILL_AT=10 START_AFTER=10 WORKERS=4 BUILD=/path/to/build
#
# The work folder (the instances' configurations, logs and spools) is var/cluster/failover/,
# kept until the next run. A cluster that was not running before is taken down at the end.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

rate=${RATE:-1000}
kill_at=${KILL_AT:-10}
start_after=${START_AFTER:-10}
workers=${WORKERS:-4}
build=$(realpath -m "${BUILD:-$NIMBREL_ROOT/build}")
tracegen=$build/tools/tracegen/tracegen
instances=(a b)

cmake -S "$NIMBREL_ROOT" -B "$build" >/dev/null
cmake --build "$build" --target nimbrel tracegen -j2 >/dev/null

work=$cluster_dir/failover
rm -rf "$work"
mkdir -p "$work"

teardown() {
  local name n
  for name in "${instances[@]}"; do
    [ -z "${stream_pid[$name]:-}" ] || stream_stop "$name"
    [ -z "${instance_pid[$name]:-}" ] || instance_stop "$name"
  done
  if [ "${cluster_was_up:-1}" = 0 ]; then
    cluster_down
  else
    for n in "${cluster_nodes[@]}"; do
      cluster_node_running "$n" || cluster_node_start "$n" || true
    done
  fi
}
trap teardown EXIT

failures=0
# verdict TEXT OK: one checked line.
verdict() {
  if [ "$2" = 1 ]; then
    echo "  $1: met"
  else
    echo "  $1: NOT met"
    failures=$((failures + 1))
  fi
}

# writer_node: the node haproxy sends new connections to (the first one up).
writer_node() {
  cluster_haproxy_view | awk '$2 == "UP" { sub(/node/, "", $1); print $1; exit }'
}

# run_phase NAME ACTION: streams to both instances (tasks of the phase's own), runs ACTION,
# stops the streams, waits for the spools and the rows, and checks exactly-once per instance.
run_phase() {
  local phase=$1 action=$2 name task sent got rows distinct start
  declare -A task_of
  start=$SECONDS
  for name in "${instances[@]}"; do
    task_of[$name]=$((RANDOM * 32768 + RANDOM + 1))
    stream_start "$name" "${task_of[$name]}" "$rate"
  done
  "$action"
  for name in "${instances[@]}"; do
    stream_stop "$name"
  done
  echo "  streams stopped after $((SECONDS - start)) s"
  for name in "${instances[@]}"; do
    task=${task_of[$name]}
    sent=${stream_sent[$name]}
    got=$(received "$name" "$sent")
    wait_settled "$task" "$got" "$name"
    read -r rows distinct <<<"$(task_figures "$task")"
    echo "  instance $name: sent $sent, received $got, stored $rows rows ($distinct distinct)," \
      "$((rows - distinct)) twice, $((got - distinct)) missing; spool files left" \
      "$(spool_files "$name"); $(insert_failures "$name") failed inserts so far," \
      "$(replayed "$name") records replayed so far"
    verdict "instance $name: every datagram received stored exactly once" \
      "$([ "$rows" = "$distinct" ] && [ "$distinct" = "$got" ] && [ "$(spool_files "$name")" = 0 ] && echo 1)"
  done
}

# restart_node N [--kill]: stops node N (SIGKILL with --kill, after START_AFTER s) and starts it
# again; says how it caught up: by an incremental transfer of what it missed (IST), or by a full
# copy (SST).
restart_node() {
  local n=$1 log lines transfer
  log=$(cluster_node_dir "$n")/error.log
  if [ "${2:-}" = --kill ]; then
    echo "  $(date +%T) kill -9 node$n"
    cluster_node_kill "$n"
    sleep "$start_after"
  else
    echo "  $(date +%T) shutting node$n down"
    cluster_node_stop "$n"
  fi
  lines=$(wc -l <"$log")
  cluster_node_start "$n"
  transfer=$(tail -n +"$((lines + 1))" "$log" |
    sed -n 's/.*Receiving IST: \([0-9]*\) writesets.*/an incremental transfer of \1 write sets (IST)/p' |
    tail -n 1)
  echo "  $(date +%T) node$n back and synced, caught up by ${transfer:-a full copy (SST)}"
}

kill_and_restart() {
  sleep "$kill_at"
  restart_node "$(writer_node)" --kill
  sleep 5
}

rolling_restart() {
  local n
  sleep 5
  for n in "${cluster_nodes[@]}"; do
    restart_node "$n"
  done
  sleep 5
}

echo "cluster failover: 2 instances in batch mode (intake.workers $workers), $rate datagrams/s each, $(nproc) processors"
cluster_bench_up
# A clean table each run keeps the comparison of the nodes short.
mariadb_sql "$(cluster_node_dir "$(writer_node)")" "TRUNCATE nimbrel.trace_data; TRUNCATE nimbrel.trace_batch"
for name in "${instances[@]}"; do
  instance_start "$name" "$workers"
done

echo
echo "== 1. kill -9 of haproxy's writing node ${kill_at} s into the streams, started again ${start_after} s later"
run_phase kill kill_and_restart

echo
echo "== 2. rolling restart of the three nodes under the streams"
run_phase rolling rolling_restart

echo
echo "== the instances stop; the nodes compared"
for name in "${instances[@]}"; do
  instance_stop "$name"
  verdict "instance $name ended with status $instance_status after SIGTERM" \
    "$([ "$instance_status" = 0 ] && echo 1)"
done
for n in "${cluster_nodes[@]}"; do
  cluster_node_wait_synced "$n"
done
declare -A seen
for n in "${cluster_nodes[@]}"; do
  count=$(node_query "$n" "SELECT COUNT(*) FROM trace_data")
  ledger=$(node_query "$n" "SELECT COUNT(*) FROM trace_batch")
  checksums=$(node_query "$n" "CHECKSUM TABLE trace_data, trace_batch" | cut -f2 | paste -sd' ')
  rows_md5=$(node_query "$n" "SELECT id, task_id, timestamp, HEX(raw_msg) FROM trace_data ORDER BY id" |
    md5sum | cut -d' ' -f1)
  echo "  node$n: $count rows, $ledger batches, CHECKSUM TABLE $checksums, rows md5 $rows_md5"
  seen["$count $ledger $checksums $rows_md5"]=1
done
verdict "the three nodes hold the same rows" "$([ "${#seen[@]}" = 1 ] && echo 1)"

echo
if [ "$failures" = 0 ]; then
  echo "failover: PASS"
else
  echo "failover: FAIL ($failures checks not met); logs in $work"
  exit 1
fi
