#!/usr/bin/env bash
# Reads on the old layout (primary key only) against the new one (daily partitions, task and
# IMSI indexes), on tables of ROWS rows each in one server, and the cost of upgrading an old table
# of UPGRADE_ROWS rows with nimbrel-admin schema --yes.
#
#   bench/store/reads.sh                        20 million rows over 4 days, 10 million upgraded
#   ROWS=2000000 DAYS=2 UPGRADE_ROWS=1000000 QUERIES=10 bench/store/reads.sh
#
# A query is the browser's: the first 100 messages of one task, or of one IMSI, in time order.
# Times are the server's (SHOW PROFILES), p50 and p95 over QUERIES queries of each kind on the new
# layout and OLD_QUERIES on the old one (each of those is a full scan).
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$NIMBREL_ROOT/scripts/lib/mariadb.sh"
source "$NIMBREL_ROOT/bench/store/lib.sh"

rows=${ROWS:-20000000}
days=${DAYS:-4}
upgrade_rows=${UPGRADE_ROWS:-10000000}
queries=${QUERIES:-40}
old_queries=${OLD_QUERIES:-5}

work=$(mktemp -d)
trap 'mariadb_stop "$work/db"; rm -rf "$work"' EXIT
store_server "$work"
store_new bench_new
store_old bench_old
echo "reads benchmark: $rows rows over $days days, $(nproc) processors"

# Both tables get the same rows; the new one's are spread over the last DAYS days by stored_at.
fill_start=$SECONDS
store_fill bench_new "$rows" "$days" bench_old
echo "filled both tables by SQL in $((SECONDS - fill_start)) s (not the service's ingest rate)"
"$admin" -c "$store_dir/admin.yaml" status | sed 's/^/  /'

# timed DB COUNT: p50 and p95 in ms of COUNT task queries and COUNT IMSI queries on DB.
timed() {
  local db=$1 count=$2 script i
  script="SET profiling = 1; SET profiling_history_size = 100;"
  for ((i = 0; i < count; i++)); do
    script+="SELECT * FROM trace_data WHERE task_id = $(((i * 7919) % 10000)) ORDER BY timestamp LIMIT 100;"
  done
  for ((i = 0; i < count; i++)); do
    script+="SELECT * FROM trace_data WHERE imsi = LPAD($(((i * 7919) % 100000)), 15, '0') ORDER BY timestamp LIMIT 100;"
  done
  script+="SHOW PROFILES;"
  store_sql "$db" "$script" | awk -F'\t' -v count="$count" '
    $3 ~ /^SELECT \* FROM trace_data WHERE task_id/ { task[++t] = $2 * 1000 }
    $3 ~ /^SELECT \* FROM trace_data WHERE imsi/ { imsi[++m] = $2 * 1000 }
    function pct(a, n, p,   i, j, x) {
      for (i = 2; i <= n; i++) { x = a[i]; for (j = i - 1; j >= 1 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
      return a[int((n - 1) * p + 1.5) > n ? n : int((n - 1) * p + 1.5)]
    }
    END { printf "task p50 %.2f p95 %.2f  imsi p50 %.2f p95 %.2f\n", pct(task, t, 0.5), pct(task, t, 0.95), pct(imsi, m, 0.5), pct(imsi, m, 0.95) }'
}
# The first pass warms the buffer pool with what each layout reads; the second is measured.
timed bench_new "$queries" >/dev/null
echo "new layout ($queries queries each, ms): $(timed bench_new "$queries")"
echo "old layout ($old_queries queries each, ms): $(timed bench_old "$old_queries")"

# The upgrade of an old table of upgrade_rows rows, as an operator would run it.
store_sql bench_new "DROP TABLE trace_data"
store_sql bench_new "$(cat "$NIMBREL_ROOT/bench/store/old_layout.sql")"
store_sql bench_new "INSERT INTO trace_data SELECT * FROM bench_old.trace_data WHERE id <= $upgrade_rows;
  ANALYZE TABLE trace_data" >/dev/null
store_sql bench_old "DROP TABLE trace_data"
start=$(date +%s.%N)
"$admin" -c "$store_dir/admin.yaml" schema --yes | sed 's/^/  /'
finish=$(date +%s.%N)
echo "upgrade of $upgrade_rows rows: $(awk -v s="$start" -v f="$finish" 'BEGIN { printf "%.0f s, %.0f rows/s", f - s, '"$upgrade_rows"' / (f - s) }')"
echo "rows after the upgrade: $(store_sql bench_new "SELECT COUNT(*) FROM trace_data")"
