#!/usr/bin/env bash
# Cluster benchmark: rows per second stored by the service in batch mode into one plain MariaDB
# server (private, on this machine) and into the local three-node Galera cluster through haproxy
# (scripts/cluster), with one and with two instances, in one run. Each step sends COUNT HTTP/2
# trace datagrams to each instance at RATE per second each (one tracegen per instance) and
# reports the rows stored per second (first datagram sent to last row stored), what was lost, the
# spool's share, and the database's processor time per 1000 rows (the plain server, or the three
# nodes together and each node: node 1 is haproxy's writer, the others apply what it replicates). Cluster steps also show Galera's own counters for the step: write sets
# replicated, certification failures, and the time the cluster was paused by flow control.
#
#   bench/cluster/run.sh                      (as root; brings the cluster up when it is not)
#   COUNT=60000 RATE=15000 WORKERS=4 REPEAT=2 BUILD=/path/to/build
#
# The plain server runs with innodb_flush_log_at_trx_commit=2 like the nodes, so both sides pay
# the same log writes. A cluster that was not running before is taken down at the end.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

count=${COUNT:-60000}
rate=${RATE:-15000}
workers=${WORKERS:-4}
repeat=${REPEAT:-2}
build=$(realpath -m "${BUILD:-$NIMBREL_ROOT/build}")
tracegen=$build/tools/tracegen/tracegen
ticks=$(getconf CLK_TCK)

cmake -S "$NIMBREL_ROOT" -B "$build" >/dev/null
cmake --build "$build" --target nimbrel tracegen -j2 >/dev/null

work=$(mktemp -d)
plain_dir=$work/plain-db
teardown() {
  local name
  for name in "${!instance_pid[@]}"; do
    [ -z "${instance_pid[$name]}" ] || instance_stop "$name"
  done
  mariadb_stop "$plain_dir"
  [ "${cluster_was_up:-1}" = 1 ] || cluster_down
  rm -rf "$work"
}
trap teardown EXIT

# The plain server, and the cluster; each target's settings for service_start.
plain_port=$(free_port)
plain_password="nimbrel-$RANDOM$RANDOM"
mariadb_start "$plain_dir" "$plain_port" --innodb-flush-log-at-trx-commit=2
mariadb_create_store "$plain_dir" nimbrel nimbrel "$plain_password"
cluster_bench_up
cluster_password=$db_password

use_target() {
  if [ "$1" = plain ]; then
    db_port=$plain_port
    db_password=$plain_password
  else
    db_port=$(cluster_port haproxy)
    db_password=$cluster_password
  fi
}

# target_rows TARGET TASK...: rows of the tasks in TARGET's table.
target_rows() {
  local target=$1 tasks
  shift
  tasks=$(IFS=,; echo "$*")
  if [ "$target" = plain ]; then
    mariadb --no-defaults --socket="$plain_dir/mysqld.sock" -uroot -N nimbrel \
      -e "SELECT COUNT(*) FROM trace_data WHERE task_id IN ($tasks)"
  else
    cluster_query "SELECT COUNT(*) FROM trace_data WHERE task_id IN ($tasks)"
  fi
}

# server_ticks TARGET: processor time of TARGET's server processes so far, in clock ticks: the
# plain server's, or each node's (node 1 first).
server_ticks() {
  local n
  if [ "$1" = plain ]; then
    cpu_ticks "$(cat "$plain_dir/mysqld.pid")"
    return
  fi
  for n in "${cluster_nodes[@]}"; do
    cpu_ticks "$(cat "$(cluster_node_dir "$n")/mysqld.pid")"
  done | paste -sd' '
}

# galera_counters: "REPLICATED CERT_FAILURES PAUSED_NS_1 PAUSED_NS_2 PAUSED_NS_3": write sets
# replicated and certification failures summed over the nodes, then each node's time paused by
# flow control.
galera_counters() {
  local n
  for n in "${cluster_nodes[@]}"; do
    mariadb --no-defaults --socket="$(cluster_node_dir "$n")/mysqld.sock" -uroot -N -B -e \
      "SHOW GLOBAL STATUS WHERE Variable_name IN ('wsrep_replicated', 'wsrep_local_cert_failures', 'wsrep_flow_control_paused_ns')"
  done | awk '$1 == "wsrep_flow_control_paused_ns" { paused = paused " " $2; next }
    { v[$1] += $2 }
    END { print v["wsrep_replicated"] + 0, v["wsrep_local_cert_failures"] + 0 paused }'
}

# step TARGET INSTANCES: one line of the table.
step() {
  local target=$1 n=$2 i name start finish rows last=-1 since tasks=() pids=() ticks_before
  local galera_before galera_after spooled=0 dropped=0 expected q s
  use_target "$target"
  for i in $(seq 1 "$n"); do
    name=$target$n-$i-$RANDOM
    mkdir -p "$work/$name"
    instance_start "$name" "$workers"
    tasks+=($((RANDOM * 32768 + RANDOM + 1)))
  done
  ticks_before=$(server_ticks "$target")
  [ "$target" = plain ] || galera_before=$(galera_counters)
  start=$(date +%s.%N)
  i=0
  for name in "${!instance_addr[@]}"; do
    [ -n "${instance_pid[$name]}" ] || continue
    "$tracegen" --to "${instance_addr[$name]}" --sample http2 --teid "${tasks[i]}" \
      --count "$count" --rate "$rate" --increment-timestamp --quiet >/dev/null &
    pids+=($!)
    i=$((i + 1))
  done
  wait "${pids[@]}"
  expected=$((count * n))
  finish=$(date +%s.%N)
  since=$SECONDS
  while :; do
    rows=$(target_rows "$target" "${tasks[@]}")
    if [ "$rows" != "$last" ]; then
      last=$rows
      since=$SECONDS
      finish=$(date +%s.%N)
    fi
    [ "$rows" -ge "$expected" ] && break
    [ $((SECONDS - since)) -ge 10 ] && break
    sleep 0.1
  done
  local ticks_after
  ticks_after=$(server_ticks "$target")
  [ "$target" = plain ] || galera_after=$(galera_counters)
  for name in "${!instance_pid[@]}"; do
    [ -n "${instance_pid[$name]}" ] || continue
    read -r q s <<<"$(service_drop_totals "$work/$name/log")"
    dropped=$((dropped + q + s))
    instance_stop "$name"
    spooled=$((spooled + $(cat "$work/$name"/log/nimbrel.log-* |
      sed -n 's/.*batch store stopped: [0-9]* records stored, \([0-9]*\) spooled.*/\1/p' | tail -n 1)))
    unset "instance_pid[$name]" "instance_addr[$name]"
  done
  awk -v target="$target" -v n="$n" -v sent="$expected" -v rows="$rows" -v start="$start" \
    -v finish="$finish" -v spooled="$spooled" -v dropped="$dropped" -v c0="$ticks_before" \
    -v c1="$ticks_after" -v hz="$ticks" \
    -v g0="${galera_before:-0 0 0 0 0}" -v g1="${galera_after:-0 0 0 0 0}" 'BEGIN {
    split(g0, a, " "); split(g1, b, " ")
    nodes = split(c0, t0, " "); split(c1, t1, " ")
    cpu = 0; each = ""
    for (i = 1; i <= nodes; i++) {
      cpu += t1[i] - t0[i]
      each = each (i > 1 ? " + " : "") sprintf("%.0f", 1000 * (t1[i] - t0[i]) / hz * 1000 / (rows > 0 ? rows : 1))
    }
    paused = 0
    for (i = 3; i <= 5; i++) if (b[i] - a[i] > paused) paused = b[i] - a[i]
    rate = rows / (finish - start)
    printf "| %-7s | %d | %d | %d | %d (%d) | %d | %.0f | %.0f%s |", target, n, sent, rows,
      sent - rows, dropped, spooled, rate, 1000 * cpu / hz * 1000 / (rows > 0 ? rows : 1),
      (nodes > 1 ? " (" each ")" : "")
    if (target == "plain") printf " — | — | — |\n"
    else printf " %d | %d | %.1f |\n", b[1] - a[1], b[2] - a[2], paused / 1e9
  }'
}

echo "cluster benchmark: $count HTTP/2 datagrams per instance at $rate/s each, batch mode, intake.workers $workers, $(nproc) processors, load average $(cut -d' ' -f1 /proc/loadavg)"
echo
echo "| target | instances | sent | stored | lost (dropped at intake) | through the spool | rows/s | database CPU ms per 1000 rows (node 1 + 2 + 3) | write sets replicated | certification failures | flow control paused, s |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
for _ in $(seq 1 "$repeat"); do
  for target in plain cluster; do
    for n in 1 2; do
      step "$target" "$n"
    done
  done
done
echo
echo "Repeat with: COUNT=$count RATE=$rate WORKERS=$workers REPEAT=$repeat bench/cluster/run.sh"
