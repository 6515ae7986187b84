# Runs the built service in the background for the benchmark scripts: a configuration of its own
# against a private MariaDB (scripts/lib/mariadb.sh), its log under the work folder.
# shellcheck shell=bash

# service_start BINARY WORK DB_PORT DB_NAME DB_USER DB_PASSWORD LEVEL [COMMAND...]: writes
# WORK/nimbrel.yaml and starts BINARY in WORK (through COMMAND, e.g. "valgrind -q", when given),
# with standard output and error in WORK/stdout and WORK/stderr. Waits until the UDP port is
# bound. Sets service_pid and service_addr.
service_start() {
  local binary=$1 work=$2 db_port=$3 db_name=$4 db_user=$5 db_password=$6 level=$7 udp_port
  shift 7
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
  user: $db_user
  password: '$db_password'
  host: 127.0.0.1
  port: '$db_port'
  name: $db_name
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

# service_stop: ends the service started by service_start (it has no orderly shutdown).
service_stop() {
  [ -n "${service_pid:-}" ] || return 0
  kill "$service_pid" 2>/dev/null || true
  wait "$service_pid" 2>/dev/null || true
  service_pid=
}

# free_udp_port: a UDP port on the loopback address that nothing is bound to.
free_udp_port() {
  local port
  for _ in $(seq 1 200); do
    port=$((20000 + RANDOM % 20000))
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
