# Helpers of the cluster scripts (failover.sh, run.sh): service instances in batch mode writing
# through haproxy to the local Galera cluster of scripts/cluster, steady streams of trace
# datagrams to them, and the checks of what was stored. Sourcing it sources what it builds on
# (scripts/lib/common.sh, mariadb.sh, service.sh, cluster.sh and bench/highrate/lib.sh); the
# functions expect $work set to a folder of the run's own.
# shellcheck shell=bash
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/common.sh"
source "$NIMBREL_ROOT/scripts/lib/mariadb.sh"
source "$NIMBREL_ROOT/scripts/lib/service.sh"
source "$NIMBREL_ROOT/scripts/lib/cluster.sh"
source "$NIMBREL_ROOT/bench/highrate/lib.sh"

declare -A instance_pid instance_addr stream_pid stream_sent

# cluster_bench_up: scripts/cluster up, noting whether the cluster ran before (cluster_was_up),
# and the store's settings for service_start.
cluster_bench_up() {
  cluster_was_up=0
  if [ -n "$(cluster_haproxy_pid)" ] && cluster_node_running 1 && cluster_node_running 2 &&
    cluster_node_running 3; then
    cluster_was_up=1
  fi
  cluster_up >/dev/null
  db_name=nimbrel
  db_port=$(cluster_port haproxy)
  db_password=$(cat "$cluster_dir/nimbrel-password")
}

# cluster_query SQL: through haproxy as the service's user.
cluster_query() {
  MYSQL_PWD=$db_password mariadb --no-defaults --protocol=TCP -h 127.0.0.1 -P "$db_port" \
    -u nimbrel -N -B nimbrel -e "$1"
}

# node_query N SQL: on node N as root, after the node has applied everything the cluster had
# committed when the statement came (wsrep_sync_wait).
node_query() {
  mariadb --no-defaults --socket="$(cluster_node_dir "$1")/mysqld.sock" -uroot -N -B nimbrel \
    -e "SET SESSION wsrep_sync_wait = 1; $2"
}

# instance_start NAME WORKERS [BINARY]: a service instance in batch mode in $work/NAME (its
# configuration, log and spool of its own) at log level info, storing through haproxy.
instance_start() {
  local name=$1 workers=$2
  highrate_service_sections "$work/$name" "$workers" batch
  service_start "$build/nimbrel/nimbrel" "$work/$name" info
  instance_pid[$name]=$service_pid
  instance_addr[$name]=$service_addr
  service_pid=
}

# instance_stop NAME: SIGTERM (the batch store stores or spools what it holds); sets
# instance_status to the exit status.
instance_stop() {
  instance_status=0
  kill -TERM "${instance_pid[$1]}" 2>/dev/null || true
  wait "${instance_pid[$1]}" 2>/dev/null || instance_status=$?
  instance_pid[$1]=
}

# stream_start NAME TASK RATE: a steady stream of HTTP/2 trace datagrams of task TASK at RATE per
# second to instance NAME, as tracegen runs of 5 s each until stream_stop; every datagram has a
# timestamp of its own (run i counts up from i x 10^9). What each run sent goes to
# $work/NAME/sent.
stream_start() {
  local name=$1 task=$2 rate=$3
  rm -f "$work/$name/stream-stop" "$work/$name/sent"
  (
    i=1
    while [ ! -e "$work/$name/stream-stop" ]; do
      "$tracegen" --to "${instance_addr[$name]}" --sample http2 --teid "$task" \
        --count $((rate * 5)) --rate "$rate" --timestamp $((i * 1000000000)) \
        --increment-timestamp --quiet >>"$work/$name/sent"
      echo >>"$work/$name/sent"
      i=$((i + 1))
    done
  ) &
  stream_pid[$name]=$!
}

# stream_stop NAME: ends the stream after its current run; sets stream_sent[NAME] to how many
# datagrams it sent.
stream_stop() {
  touch "$work/$1/stream-stop"
  wait "${stream_pid[$1]}"
  stream_pid[$1]=
  stream_sent[$1]=$(sed -n 's/^sent \([0-9]*\) datagrams.*/\1/p' "$work/$1/sent" |
    awk '{ s += $1 } END { print s + 0 }')
}

# spool_files NAME: batches of instance NAME waiting in its spool, as files.
spool_files() {
  find "$work/$1/spool" -name '*.spool' 2>/dev/null | wc -l
}

# received NAME SENT: what instance NAME received of SENT datagrams: less what it dropped with
# its queue or socket buffer full, as it last logged.
received() {
  local queue socket
  read -r queue socket <<<"$(service_drop_totals "$work/$1/log")"
  echo $(($2 - queue - socket))
}

# task_figures TASK: "ROWS DISTINCT" for the task's rows (distinct by timestamp), through haproxy.
task_figures() {
  cluster_query "SELECT COUNT(*), COUNT(DISTINCT timestamp) FROM trace_data WHERE task_id = $1" |
    tr '\t' ' '
}

# wait_settled TASK EXPECTED NAME...: waits until the instances' spools are empty and the task
# holds EXPECTED rows, or nothing changed for 20 s, or 300 s passed.
wait_settled() {
  local task=$1 expected=$2 rows last=-1 since=$SECONDS deadline=$((SECONDS + 300)) name busy
  shift 2
  while [ "$SECONDS" -lt "$deadline" ]; do
    busy=0
    for name in "$@"; do
      [ "$(spool_files "$name")" -eq 0 ] || busy=1
    done
    rows=$(cluster_query "SELECT COUNT(*) FROM trace_data WHERE task_id = $task" 2>/dev/null ||
      echo "$last")
    [ "$busy" = 0 ] && [ "$rows" -ge "$expected" ] && return 0
    if [ "$rows" != "$last" ]; then
      last=$rows
      since=$SECONDS
    fi
    [ $((SECONDS - since)) -ge 20 ] && return 0
    sleep 0.5
  done
}

# replayed NAME: records instance NAME says it replayed from its spool, in all.
replayed() {
  cat "$work/$1"/log/nimbrel.log-* | { grep -o 'replayed [0-9]* batches, [0-9]* records' || true; } |
    awk '{ r += $4 } END { print r + 0 }'
}

# insert_failures NAME: "Failed to insert" lines in instance NAME's log (each a batch that went
# to the spool or was tried again).
insert_failures() {
  cat "$work/$1"/log/nimbrel.log-* | grep -c 'Failed to insert table trace_data:' || true
}
