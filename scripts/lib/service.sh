# Runs the built service in the background for the benchmark scripts: a configuration of its own
# against a private MariaDB (scripts/lib/mariadb.sh, sourced before this), its log and the
# database under the work folder.
# shellcheck shell=bash

# bench_database WORK NAME [OPTION...]: starts a private MariaDB in WORK/db holding the store NAME,
# with a user NAME and a fresh password; OPTIONs go to the server. Sets db_port, db_name and
# db_password for service_start.
bench_database() {
  db_dir=$1/db
  db_name=$2
  db_port=$(free_port)
  db_password="$2-$RANDOM$RANDOM"
  shift 2
  mariadb_start "$db_dir" "$db_port" "$@"
  mariadb_create_store "$db_dir" "$db_name" "$db_name" "$db_password"
}

# count_rows TASK: the rows stored so far for a task id, in bench_database's store.
count_rows() {
  mariadb_task_rows "$db_dir" "$db_name" "$1"
}

# bench_teardown WORK: stops the service and the database and removes WORK.
bench_teardown() {
  service_stop
  mariadb_stop "$1/db"
  rm -rf "$1"
}

# service_start BINARY WORK LEVEL [COMMAND...]: writes WORK/nimbrel.yaml for bench_database's
# store, with the YAML in $service_sections appended when set, and starts BINARY in WORK
# (through COMMAND, e.g. "valgrind -q", when given), with standard output and error in
# WORK/stdout and WORK/stderr. Waits until the UDP port is bound. DISSECTOR_MODE sets
# dissector.mode (default spawn). The connection parameters are the shipped configuration's, so
# that inserts run as they do for operators. Sets service_pid and service_addr.
service_start() {
  local binary=$1 work=$2 level=$3 udp_port conn_param
  shift 3
  conn_param=$(sed -n 's/^  connParam: //p' "$NIMBREL_ROOT/etc/nimbrelconf.yaml")
  udp_port=$(free_udp_port)
  service_addr="127.0.0.1:$udp_port"
  mkdir -p "$work/log"
  cat >"$work/nimbrel.yaml" <<YAML
logger:
  file: $work/log/nimbrel.log
  level: $level
  duration: 24
  count: 7
gtp:
  addr: $service_addr
database:
  type: mysql
  user: $db_name
  password: '$db_password'
  host: 127.0.0.1
  port: '$db_port'
  name: $db_name
  connParam: $conn_param
dissector:
  mode: ${DISSECTOR_MODE:-spawn}
${service_sections:-}
YAML
  (cd "$work" && exec "$@" "$binary" -c "$work/nimbrel.yaml" >"$work/stdout" 2>"$work/stderr") &
  service_pid=$!
  local bound
  bound=$(printf '0100007F:%04X' "$udp_port")
  for _ in $(seq 1 600); do
    grep -q " $bound " /proc/net/udp && return 0
    kill -0 "$service_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the service did not start:" >&2
  cat "$work/stdout" "$work/stderr" >&2
  return 1
}

# service_send_http2 TRACEGEN WORK TASK ROWS RATE: sends with TRACEGEN ROWS HTTP/2 trace datagrams of task TASK at RATE
# per second and waits until all are stored or nothing new came for 10 s. Sets sent_stored,
# sent_seconds (from the first datagram to the last row stored) and sent_drops (datagrams the
# kernel dropped meanwhile, on the whole machine).
service_send_http2() {
  local tracegen=$1 work=$2 task=$3 rows=$4 rate=$5 drops_before start now now_stored last_change finish
  drops_before=$(udp_receive_errors)
  start=$(date +%s.%N)
  finish=$start
  "$tracegen" --to "$service_addr" \
    --sample http2 --teid "$task" --count "$rows" --rate "$rate" --increment-timestamp \
    --quiet >"$work/tracegen.out"
  sent_stored=0
  last_change=$(date +%s)
  while :; do
    now_stored=$(count_rows "$task")
    now=$(date +%s.%N)
    if [ "$now_stored" != "$sent_stored" ]; then
      sent_stored=$now_stored
      last_change=${now%.*}
      finish=$now
    fi
    [ "$sent_stored" -ge "$rows" ] && break
    [ $(( ${now%.*} - last_change )) -ge 10 ] && break  # nothing new for 10 s: the rest is lost
    sleep 0.05
  done
  sent_drops=$(( $(udp_receive_errors) - drops_before ))
  sent_seconds=$(awk -v a="$start" -v b="$finish" 'BEGIN { print b - a }')
}

# service_stop: ends the service started by service_start (it has no orderly shutdown).
service_stop() {
  [ -n "${service_pid:-}" ] || return 0
  kill "$service_pid" 2>/dev/null || true
  wait "$service_pid" 2>/dev/null || true
  service_pid=
}

# free_udp_port: a UDP port on the loopback address that nothing is bound to, below the system's
# range for the senders' own ports.
free_udp_port() {
  local port
  for _ in $(seq 1 200); do
    port=$((20000 + RANDOM % 12000))
    if ! grep -q " 0100007F:$(printf '%04X' "$port") \| 00000000:$(printf '%04X' "$port") " \
      /proc/net/udp; then
      echo "$port"
      return 0
    fi
  done
  echo "no free UDP port found" >&2
  return 1
}

# service_peak_rss_kib PID: the process's peak resident memory (VmHWM) in KiB.
service_peak_rss_kib() {
  awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"
}

# service_rss_kib PID: the process's resident memory now (VmRSS) in KiB.
service_rss_kib() {
  awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"
}

# udp_receive_errors: the kernel's count of UDP datagrams dropped for a full receive queue.
udp_receive_errors() {
  awk '/^Udp:/ { if (!names) { for (i = 1; i <= NF; i++) col[$i] = i; names = 1 }
                 else print $col["RcvbufErrors"] }' /proc/net/snmp
}
