#!/usr/bin/env bash
# The trace browser through its API on a private MariaDB holding ROWS rows (default 20,000,000)
# over DAYS days (default 4), laid out by nimbrel-admin and made by SQL (not through the
# service): every row carries the first NGAP packet of the 5G core capture in test/data.
#   search   p95 of the first page (100 rows) of a task and of an IMSI, end to end through the API,
#            beside the same SELECT run by the mariadb client (the baseline)
#   ladder   a task's messages (ROWS / 10,000 of them) drawn in headless Chromium, measured in
#            the browser
# Usage: [DAYS=4] [BUFFER_POOL=4G] bench/web/run.sh [ROWS [REQUESTS]]
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$NIMBREL_ROOT/scripts/lib/mariadb.sh"
source "$NIMBREL_ROOT/bench/store/lib.sh"

rows=${1:-20000000}
requests=${2:-200}
days=${DAYS:-4}
build="$NIMBREL_ROOT/build"
cmake --build "$build" --target nimbrel-web nimbrel-dissector -j2 >/dev/null

work=$(mktemp -d)
web_pid=""
cleanup() {
  [ -n "$web_pid" ] && kill "$web_pid" 2>/dev/null || true
  mariadb_stop "$work/db"
  rm -rf "$work"
}
trap cleanup EXIT
store_server "$work"
store_new bench_web
sql() { store_sql bench_web "$*"; }

# The first NGAP packet of the 5G core capture in test/data, as hex.
FILL_MESSAGE=$(python3 - "$NIMBREL_ROOT/test/data/5gc/free5gc-registration.pcap" <<'PY'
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
fill_start=$SECONDS
store_fill bench_web "$rows" "$days"
echo "web benchmark: $rows rows over $days days, filled by SQL in $((SECONDS - fill_start)) s;" \
  "$(sql "SELECT CONCAT(ROUND(SUM(data_length + index_length) / POW(2, 30), 1),
    ' GiB of data and indexes, a buffer pool of ',
    ROUND(@@innodb_buffer_pool_size / POW(2, 30), 1), ' GiB')
    FROM information_schema.partitions WHERE table_schema = 'bench_web'")"

# The browser reads with the read-only account that nimbrel-admin made.
cat >"$work/web.yaml" <<YAML
web:
  addr: 127.0.0.1:0
database:
  user: bench_web_svc_read
  password: $(cat "$store_dir/read.password")
  host: 127.0.0.1
  port: $(cat "$store_dir/port")
  name: bench_web
YAML
PATH="$build/lib/decode/dissect/helper:$PATH" "$build/web/nimbrel-web" -c "$work/web.yaml" \
  >"$work/web.out" 2>&1 &
web_pid=$!
for _ in $(seq 1 100); do grep -q "serving on" "$work/web.out" && break; sleep 0.1; done
url=$(grep -o 'http://[^ ]*' "$work/web.out")
url=${url%/}

# p50 and p95 of a list of milliseconds.
percentiles() {
  sort -n | awk '{v[NR]=$1} END {printf "p50 %.1f p95 %.1f", v[int((NR+1)/2)], v[int(NR*0.95)<1 ? 1 : int(NR*0.95)]}'
}
# search KIND PARAM COLUMN VALUE-EXPR: REQUESTS first pages through the API, each for a value of
# VALUE-EXPR, and as the baseline as many of the API's SELECT for other values of it, timed by the
# server itself (SHOW PROFILES, a hundred at a time), so that both read cold rows.
search() {
  local kind=$1 param=$2 column=$3 api=() server=() value i script
  for ((i = 0; i < requests; i++)); do
    value=$(eval "$4")
    api+=("$(curl -s -o /dev/null -w '%{time_total}' "$url/api/traces?$param=$value&limit=100" |
      awk '{print $1 * 1000}')")
  done
  for ((i = 0; i < requests; i++)); do
    ((i % 100)) || script="SET profiling = 1; SET profiling_history_size = 100;"
    script+="SELECT id, task_id, imsi, msisdn, src_addr, dst_addr, if_type, msg_type, msg_direct,
      length, timestamp, raw_msg, dec_msg FROM trace_data WHERE $column = '$(eval "$4")'
      ORDER BY timestamp, id LIMIT 101;"
    if (((i + 1) % 100 == 0 || i + 1 == requests)); then
      mapfile -t -O "${#server[@]}" server < <(sql "$script SHOW PROFILES" |
        awk -F'\t' '$3 ~ /^SELECT id/ {print $2 * 1000}')
    fi
  done
  echo "search by $kind, ms: $(printf '%s\n' "${api[@]}" | percentiles) end to end through the" \
    "API (goal p95 50); the same SELECT in the server: $(printf '%s\n' "${server[@]}" | percentiles)"
}
# fill_rows: 10,000 tasks, 100,000 IMSIs.
search task task task_id 'echo $(((RANDOM * 32768 + RANDOM) % 10000))'
search IMSI imsi imsi 'printf "%015d" $(((RANDOM * 32768 + RANDOM) % 100000))'
/usr/bin/python3 "$NIMBREL_ROOT/bench/web/ladder_bench.py" "$url" 7 $((rows / 10000)) 5
