#!/usr/bin/env bash
# Compares InsertTraceData with a bare Connector/C loop doing the same work, at 1, 8 and 64
# concurrent callers, and the batch insert of the high-rate mode with the multi-row text INSERT
# it replaced, on a private MariaDB started for the run and stopped afterwards.
# Prints Google Benchmark's tables and the ratios of medians (InsertTraceData / bare, goal
# >= 0.95; bulk / multi-row text, in rows per second and in server processor time per row).
#   bench/store/run.sh [build dir] [extra benchmark flags...]
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$NIMBREL_ROOT/scripts/lib/mariadb.sh"

build=${1:-$NIMBREL_ROOT/build}
shift || true
cmake -S "$NIMBREL_ROOT" -B "$build" >/dev/null
cmake --build "$build" --target store_bench store_batch_bench -j2 >/dev/null

dir=$(mktemp -d)
cleanup() {
  mariadb_stop "$dir"
  rm -rf "$dir"
}
trap cleanup EXIT
port=$(free_port)
mariadb_start "$dir" "$port"
password="bench-$RANDOM$RANDOM"
mariadb_create_store "$dir" nimbrel_bench nimbrel_bench "$password"

export NIMBREL_BENCH_DB_HOST=127.0.0.1 NIMBREL_BENCH_DB_PORT="$port"
export NIMBREL_BENCH_DB_NAME=nimbrel_bench NIMBREL_BENCH_DB_USER=nimbrel_bench
export NIMBREL_BENCH_DB_PASSWORD="$password" NIMBREL_BENCH_DB_PID="$(cat "$dir/mysqld.pid")"

"$build/bench/store/store_bench" --benchmark_repetitions=5 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  --benchmark_out="$dir/result.csv" --benchmark_out_format=csv "$@"

# Rows look like: "BM_InsertTraceData/real_time/threads:8_median",...,items_per_second,...
awk -F, '
  /_median"/ {
    name = $1; gsub(/"/, "", name)
    threads = name; sub(/.*threads:/, "", threads); sub(/_median/, "", threads)
    if (name ~ /^BM_InsertTraceData/) ours[threads] = $7
    if (name ~ /^BM_BareConnectorC/) bare[threads] = $7
  }
  END {
    print ""
    print "callers  InsertTraceData/s  bare/s     ratio"
    n = split("1 8 64", order, " ")
    for (i = 1; i <= n; i++) {
      t = order[i]
      if (bare[t] > 0) printf "%7d  %17.0f  %9.0f  %5.3f\n", t, ours[t], bare[t], ours[t] / bare[t]
    }
  }' "$dir/result.csv"

"$build/bench/store/store_batch_bench" --benchmark_repetitions=5 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  --benchmark_out="$dir/batch.csv" --benchmark_out_format=csv "$@"

# Rows look like: "BM_BulkBatch/min_time:2.000/real_time_median",...,items_per_second,...,
# with the user counter server_us_per_row in the last column.
awk -F, '
  /^name,/ { for (i = 1; i <= NF; i++) if ($i ~ /server_us_per_row/) cpu = i }
  /_median"/ {
    name = $1; gsub(/"/, "", name); sub(/\/.*/, "", name)
    rate[name] = $7; server[name] = $cpu
  }
  END {
    print ""
    print "batch form         rows/s  server us/row"
    printf "bulk          %11.0f  %13.2f\n", rate["BM_BulkBatch"], server["BM_BulkBatch"]
    printf "multi-row text%11.0f  %13.2f\n", rate["BM_MultiRowTextBatch"], server["BM_MultiRowTextBatch"]
    printf "bulk / text   %11.2f  %13.2f\n", rate["BM_BulkBatch"] / rate["BM_MultiRowTextBatch"],
      server["BM_BulkBatch"] / server["BM_MultiRowTextBatch"]
  }' "$dir/batch.csv"
