# Helpers of the high-rate benchmarks (run.sh, faults.sh): parallel senders, CPU and drop figures
# of a step, rows counted by id range. Sourced after scripts/lib/{common,mariadb,service}.sh.
# shellcheck shell=bash

# highrate_service_sections WORK WORKERS MODE: the intake and store sections for service_start;
# CONNECTIONS sets store.connections (default: the mode's own).
highrate_service_sections() {
  local work=$1 workers=$2 mode=$3
  service_sections=$(printf 'intake:\n  workers: %s\n  receiveBuffer: %s\nstore:\n  mode: %s\n  spool: %s\n' \
    "$workers" "${RECEIVE_BUFFER:-4194304}" "$mode" "$work/spool")
  if [ -n "${CONNECTIONS:-}" ]; then
    service_sections+=$(printf '\n  connections: %s\n' "$CONNECTIONS")
  fi
}

# use_layout LAYOUT: an empty trace_data in bench_database's store, laid out by nimbrel-admin
# (new) or as earlier versions had it (old, bench/store/old_layout.sql).
use_layout() {
  db_query "DROP TABLE IF EXISTS trace_data"
  if [ "$1" = old ]; then
    db_query "$(cat "$NIMBREL_ROOT/bench/store/old_layout.sql")"
  else
    "$(nimbrel_admin)" -c "$db_dir/admin.yaml" schema >/dev/null
  fi
}

# cpu_ticks PID: user plus system time of a process so far, in clock ticks.
cpu_ticks() {
  # The command name (field 2) may hold spaces: count the fields after its closing parenthesis.
  sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'
}

# mariadb_pid: the private server's process id.
mariadb_pid() {
  cat "$db_dir/mysqld.pid"
}

# db_query SQL: one value from bench_database's store, as root.
db_query() {
  mariadb --no-defaults --socket="$db_dir/mysqld.sock" -uroot -N "$db_name" -e "$1"
}

# send_stream TRACEGEN TO TASK RATE COUNT SENDERS: COUNT HTTP/2 trace datagrams of task TASK to
# TO, split over SENDERS tracegen processes sending at RATE/SENDERS each (RATE 0: as fast as they
# can), with their output in $work. Waits for all; sets sent_rate to the sum of the rates the
# senders reported.
send_stream() {
  local tracegen=$1 to=$2 task=$3 rate=$4 count=$5 senders=$6 i pids=() each_rate each_count
  each_rate=$(awk -v r="$rate" -v s="$senders" 'BEGIN { printf "%.0f", r / s }')
  each_count=$((count / senders))
  for i in $(seq 1 "$senders"); do
    # A distinct timestamp range per sender keeps every datagram of the step unique.
    "$tracegen" --to "$to" --sample http2 --teid "$task" --count "$each_count" \
      --rate "$each_rate" --timestamp $((i * 1000000000)) --increment-timestamp --quiet \
      >"$work/tracegen.$i.out" &
    pids+=($!)
  done
  wait "${pids[@]}"
  sent_rate=$(cat "$work"/tracegen.*.out | sed -n 's/.*(\([0-9]*\) per second).*/\1/p' |
    awk '{ s += $1 } END { print s + 0 }')
  rm -f "$work"/tracegen.*.out
}

# wait_rows TABLE FIRST_ID EXPECTED: waits until TABLE holds EXPECTED rows with an id above
# FIRST_ID, or nothing new came for 10 s. Sets rows_stored and rows_finish (when the last new
# row was seen, from date +%s.%N). Polls the highest id (cheap) and counts exactly once it is
# high enough: a rolled-back batch leaves a gap in the ids, its rows come later (replayed).
wait_rows() {
  local table=$1 first=$2 expected=$3 top last_top=-1 last_change=$SECONDS now
  rows_finish=$(date +%s.%N)
  rows_stored=0
  while :; do
    top=$(db_query "SELECT COALESCE(MAX(id), 0) FROM $table")
    now=$(date +%s.%N)
    if [ "$top" != "$last_top" ]; then
      last_top=$top
      last_change=$SECONDS
      rows_finish=$now
      if [ $((top - first)) -ge "$expected" ]; then
        rows_stored=$(db_query "SELECT COUNT(*) FROM $table WHERE id > $first")
        [ "$rows_stored" -ge "$expected" ] && break
      fi
    fi
    [ $((SECONDS - last_change)) -ge 10 ] && break
    sleep 0.1
  done
  rows_stored=$(db_query "SELECT COUNT(*) FROM $table WHERE id > $first")
}

# service_drop_totals LOG_FOLDER: the intake's drop counts since start from the service's last
# "datagrams dropped" line, as "QUEUE SOCKET" (0 0 before any).
service_drop_totals() {
  # The counts start again with each process, and a restarted service logs into the same folder.
  cat "$1"/nimbrel.log-* 2>/dev/null | awk '
    /ZELM nimbrel startup/ { q = 0; s = 0 }
    match($0, /since start: [0-9]+ and [0-9]+/) {
      split(substr($0, RSTART, RLENGTH), f, " "); q = f[3]; s = f[5]
    }
    END { print q + 0, s + 0 }'
}

# spool_drop_total LOG_FOLDER: the records the batch store dropped with its spool full or
# refusing, since start.
spool_drop_total() {
  cat "$1"/nimbrel.log-* 2>/dev/null | awk '
    /ZELM nimbrel startup/ { d = 0 }
    match($0, /records dropped, [0-9]+ in all/) { split(substr($0, RSTART, RLENGTH), f, " "); d = f[3] }
    END { print d + 0 }'
}
