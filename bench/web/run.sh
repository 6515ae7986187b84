#!/usr/bin/env bash
# The trace browser through its API on a private MariaDB holding ROWS rows (default 20,000,000)
# made with INSERT ... SELECT from seq_1_to_N (not through the service), with the store's indexes
# (task_id, timestamp), (imsi, timestamp), (timestamp):
#   search   p95 of the first page (100 rows) of a task and of an IMSI, end to end through the API,
#            beside the same SELECT run by the mariadb client (the baseline)
#   ladder   a task's 2,000 messages drawn in headless Chromium, measured in the browser
# Usage: bench/web/run.sh [ROWS [REQUESTS]]
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$NIMBREL_ROOT/scripts/lib/mariadb.sh"

rows=${1:-20000000}
requests=${2:-200}
tasks=$((rows / 2000))  # 2,000 messages a task, the ladder's size
build="$NIMBREL_ROOT/build"
cmake --build "$build" --target nimbrel-web nimbrel-dissector -j2 >/dev/null

work=$(mktemp -d)
db_dir="$build/bench-web-db"
web_pid=""
cleanup() {
  [ -n "$web_pid" ] && kill "$web_pid" 2>/dev/null || true
  mariadb_stop "$db_dir"
  rm -rf "$work"
}
trap cleanup EXIT
port=$(free_port)
if ! mariadb_running "$db_dir"; then
  mariadb_start "$db_dir" "$port" --innodb-buffer-pool-size=2G --innodb-log-file-size=512M
fi
port=$(cat "$db_dir/port")
sql() { mariadb --no-defaults --socket="$db_dir/mysqld.sock" -uroot -N nimbrel_bench -e "$*"; }
mariadb_sql "$db_dir" "CREATE DATABASE IF NOT EXISTS nimbrel_bench;
  CREATE USER IF NOT EXISTS 'bench_ro'@'127.0.0.1' IDENTIFIED BY 'bench_ro'"

have=$(sql "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema='nimbrel_bench'
  AND table_name='trace_data'")
[ "$have" = 1 ] && have=$(sql "SELECT COUNT(*) FROM trace_data") || have=-1
if [ "$have" != "$rows" ]; then
  echo "making $rows rows ..."
  sql "DROP TABLE IF EXISTS trace_data"
  mariadb --no-defaults --socket="$db_dir/mysqld.sock" -uroot nimbrel_bench \
    <"$NIMBREL_ROOT/bench/store/old_layout.sql"
  sql "ALTER TABLE trace_data ADD KEY task_time (task_id, timestamp),
    ADD KEY imsi_time (imsi, timestamp), ADD KEY time (timestamp)"
  # The first NGAP packet of the 5G core capture in test/data, as hex.
  raw=$(python3 - "$NIMBREL_ROOT/test/data/5gc/free5gc-registration.pcap" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
at = 24
while at + 16 <= len(data):
    length = struct.unpack_from("<I", data, at + 8)[0]
    packet = data[at + 16 + 16:at + 16 + length]  # behind the 16-byte cooked header
    if len(packet) > 20 and packet[9] == 132:
        print(packet.hex())
        break
    at += 16 + length
PY
)
  step=1000000
  for ((start = 1; start <= rows; start += step)); do
    end=$((start + step - 1 < rows ? start + step - 1 : rows))
    sql "INSERT INTO trace_data (task_id, imsi, msisdn, src_addr, dst_addr, if_type, msg_type,
      msg_direct, length, timestamp, raw_msg, dec_msg)
      SELECT seq % $tasks, LPAD(seq % 1000003, 15, '0'), '', '10.0.0.1:38412',
        '10.0.0.2:38412', 1, 0, seq % 2, LENGTH(UNHEX('$raw')), 1700000000000000 + seq * 50,
        UNHEX('$raw'), '' FROM seq_${start}_to_${end}"
    echo "  $end rows"
  done
fi

sql "GRANT SELECT ON nimbrel_bench.trace_data TO 'bench_ro'@'127.0.0.1'"
cat >"$work/web.yaml" <<YAML
web:
  addr: 127.0.0.1:0
database:
  user: bench_ro
  password: bench_ro
  host: 127.0.0.1
  port: $port
  name: nimbrel_bench
YAML
PATH="$build/lib/decode/dissect/helper:$PATH" "$build/web/nimbrel-web" -c "$work/web.yaml" \
  >"$work/web.out" 2>&1 &
web_pid=$!
for _ in $(seq 1 100); do grep -q "serving on" "$work/web.out" && break; sleep 0.1; done
url=$(grep -o 'http://[^ ]*' "$work/web.out")
url=${url%/}

# p95 of a list of seconds, in milliseconds.
p95() { sort -n | awk '{v[NR]=$1} END {i=int(NR*0.95); if (i<1) i=1; printf "%.1f", v[i]*1000}'; }
search() {  # KIND PARAM VALUE-EXPR
  local kind=$1 param=$2 api=() client=() value
  for ((i = 0; i < requests; i++)); do
    value=$(eval "$3")
    api+=("$(curl -s -o /dev/null -w '%{time_total}' "$url/api/traces?$param=$value&limit=100")")
    local column=task_id
    [ "$param" = imsi ] && column=imsi
    local started=$(date +%s.%N)
    sql "SELECT id, task_id, imsi, src_addr, dst_addr, if_type, timestamp, raw_msg FROM trace_data
      WHERE $column = '$value' ORDER BY timestamp, id LIMIT 101" >/dev/null
    client+=("$(echo "$(date +%s.%N) - $started" | bc)")
  done
  echo "search by $kind: p95 $(printf '%s\n' "${api[@]}" | p95) ms through the API" \
    "(goal 50 ms); the same SELECT by the mariadb client: p95 $(printf '%s\n' "${client[@]}" | p95) ms"
}
search task task 'echo $((RANDOM * 32768 % tasks + RANDOM % tasks))'
search IMSI imsi 'printf "%015d" $(( (RANDOM * 32768 + RANDOM) % 1000003 ))' 2>/dev/null ||
  true
/usr/bin/python3 "$NIMBREL_ROOT/bench/web/ladder_bench.py" "$url" 7 $((rows / tasks)) 5
