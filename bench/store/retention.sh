#!/usr/bin/env bash
# Retention under load: the service in batch mode stores a stream of RATE datagrams a second
# while nimbrel-admin retention drops a day of OLD_ROWS rows that is past keeping. Reports the
# rows lost, the time the drop took and the longest stall of inserts: the longest time in which no
# new row became visible, seen by a probe that reads the highest id every 20 ms.
#
#   bench/store/retention.sh                       20,000/s for 40 s, a day of 2 million rows
#   RATE=20000 STREAM_SECONDS=40 OLD_ROWS=2000000 DROP_AFTER=15 bench/store/retention.sh
#   TARGET=cluster bench/store/retention.sh        the same on the local Galera cluster
#                                                  (scripts/cluster; as root), service and
#                                                  nimbrel-admin through haproxy
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$NIMBREL_ROOT/scripts/lib/mariadb.sh"
source "$NIMBREL_ROOT/scripts/lib/service.sh"
source "$NIMBREL_ROOT/bench/highrate/lib.sh"
source "$NIMBREL_ROOT/bench/store/lib.sh"
source "$NIMBREL_ROOT/scripts/lib/cluster.sh"

rate=${RATE:-20000}
stream_seconds=${STREAM_SECONDS:-40}
old_rows=${OLD_ROWS:-2000000}
drop_after=${DROP_AFTER:-15}
build=$(realpath -m "${BUILD:-$NIMBREL_ROOT/build}")
tracegen=$build/tools/tracegen/tracegen
cmake -S "$NIMBREL_ROOT" -B "$build" >/dev/null
cmake --build "$build" --target nimbrel tracegen nimbrel-admin -j2 >/dev/null

target=${TARGET:-server}
work=$(mktemp -d)
admin=$(nimbrel_admin)
if [ "$target" = cluster ]; then
  # The store of scripts/cluster, through haproxy; the probe and the fill on node 1, the writer.
  cluster_was_up=0
  [ -n "$(cluster_haproxy_pid)" ] && cluster_node_running 1 && cluster_was_up=1
  cluster_up >/dev/null
  db_dir=$(cluster_node_dir 1)
  db_name=nimbrel
  db_port=$(cluster_port haproxy)
  db_password=$(cat "$cluster_dir/nimbrel-password")
  sed "s|^  port: .*|  port: $db_port|" "$db_dir/admin.yaml" >"$work/admin.yaml"
  config=$work/admin.yaml
  # Counts on node 1 once it has applied what the cluster committed: haproxy may have sent the
  # service's connections to another node for a while.
  db_query() {
    mariadb --no-defaults --socket="$db_dir/mysqld.sock" -uroot -N "$db_name" \
      -e "SET SESSION wsrep_sync_wait = 1; $1"
  }
  cluster_teardown() {
    service_stop
    # The cluster's store as scripts/cluster makes it: empty, today's layout.
    db_query "DROP TABLE trace_data" && "$admin" -c "$db_dir/admin.yaml" schema >/dev/null
    [ "$cluster_was_up" = 1 ] || cluster_down
    rm -rf "$work"
  }
  trap cluster_teardown EXIT
elif [ "$target" = server ]; then
  trap 'bench_teardown "$work"' EXIT
  bench_database "$work" nimbrel_retention --innodb-buffer-pool-size=1G --innodb-log-file-size=512M
  config=$db_dir/admin.yaml
else
  echo "TARGET is server or cluster" >&2
  exit 2
fi
store_dir=$db_dir

# The store as laid out 31 days ago, its first day full of rows, then brought up to today while
# keeping 40 days: the day 31 days back is the one a retention of 30 days drops.
old_day=$(db_query "SELECT UNIX_TIMESTAMP(CURDATE() - INTERVAL 31 DAY + INTERVAL 12 HOUR)")
db_query "DROP TABLE trace_data"
sed "s|^  name: .*|&\n  connParam: charset=utf8mb4\&timestamp=$old_day|" "$config" >"$work/then.yaml"
"$admin" -c "$work/then.yaml" schema >/dev/null
# A statement a hundred thousand rows: on the cluster each is one write set to replicate.
for ((first = 1; first <= old_rows; first += 100000)); do
  fill_rows "$db_name" "$first" $((first + 99999 < old_rows ? first + 99999 : old_rows)) "$old_day"
done
printf 'retention:\n  days: 40\n' >>"$config"
"$admin" -c "$config" retention >/dev/null
sed -i 's/^  days: 40/  days: 30/' "$config"
if [ "$target" = cluster ]; then
  # The stream starts once every node has applied the day's rows: a node still applying them
  # would hold the drop back in the cluster's order, and the stream with it.
  for n in 1 2 3; do
    mariadb --no-defaults --socket="$(cluster_node_dir "$n")/mysqld.sock" -uroot -N "$db_name" \
      -e "SET SESSION wsrep_sync_wait = 1; SELECT COUNT(*) FROM trace_data" >/dev/null
  done
fi
echo "retention benchmark ($target): $rate datagrams/s for $stream_seconds s, a day of $old_rows rows dropped after $drop_after s"

highrate_service_sections "$work" 4 batch
service_start "$build/nimbrel/nimbrel" "$work" info

# The probe: one session reading the highest id every 20 ms, with the server's time.
probe_count=$(((stream_seconds + 20) * 50))
{
  for ((i = 0; i < probe_count; i++)); do
    echo "SELECT UNIX_TIMESTAMP(NOW(6)), COALESCE(MAX(id), 0) FROM trace_data; DO SLEEP(0.02);"
  done
} | mariadb --no-defaults --socket="$db_dir/mysqld.sock" -uroot -N "$db_name" >"$work/probe" &
probe_pid=$!

task=777
kernel_before=$(udp_receive_errors)
first=$(db_query "SELECT COALESCE(MAX(id), 0) FROM trace_data")
start=$(date +%s.%N)
send_stream "$tracegen" "$service_addr" "$task" "$rate" $((rate * stream_seconds)) 2 &
sender=$!
sleep "$drop_after"
drop_start=$(date +%s.%N)
"$admin" -c "$config" retention | sed 's/^/  /'
drop_end=$(date +%s.%N)
wait "$sender"
wait_rows trace_data "$first" $((rate * stream_seconds))
kill "$probe_pid" 2>/dev/null || true
wait "$probe_pid" 2>/dev/null || true
service_stop
echo "failed batch inserts (rolled back, then spooled and replayed): $(cat "$work"/log/nimbrel.log-* |
  grep -c "Failed to insert table trace_data" || true)"
grep -h "batch store stopped" "$work"/log/nimbrel.log-* | tail -n 1 | sed 's/^.*batch store/batch store/'

stored=$(db_query "SELECT COUNT(*) FROM trace_data WHERE task_id = $task")
read -r -a drops <<<"$(service_drop_totals "$work/log")"
echo "sent $((rate * stream_seconds)), stored $stored, lost $((rate * stream_seconds - stored))" \
  "(the service's intake queue ${drops[0]}, its socket buffer ${drops[1]}," \
  "the machine's Udp RcvbufErrors $(($(udp_receive_errors) - kernel_before)))"
awk -v s="$drop_start" -v e="$drop_end" 'BEGIN { printf "retention run (drop of the old day): %.3f s\n", e - s }'
# The longest time between two changes of the highest id while the stream ran, and the longest
# of those that overlap the retention run.
awk -v from="$start" -v to="$rows_finish" -v ds="$drop_start" -v de="$drop_end" '
  $1 >= from && $1 <= to && $2 != last {
    if (seen) {
      gap = $1 - changed
      if (gap > worst) worst = gap
      if (changed <= de && $1 >= ds && gap > during) during = gap
    }
    changed = $1; last = $2; seen = 1
  }
  END { printf "longest insert stall: %.3f s over the whole stream, %.3f s across the retention run\n", worst, during }' "$work/probe"
echo "Repeat with: TARGET=$target RATE=$rate STREAM_SECONDS=$stream_seconds OLD_ROWS=$old_rows DROP_AFTER=$drop_after bench/store/retention.sh"
