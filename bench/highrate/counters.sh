#!/usr/bin/env bash
# What the counters cost on the high-rate path. The service in batch mode with an intake pool
# (as in run.sh), built twice in this run: with its counters, and serving /metrics and a stats
# line every second (scraped once a step); and with NIMBREL_COUNTERS=OFF, which compiles every
# counter of the metrics out, and no metrics section. Both get the same HTTP/2 streams in
# alternating rounds against the same private MariaDB. Per round and build: the receiver's CPU
# per datagram (utime+stime over a stream at a fixed rate) and the stored rows/s of a burst sent
# as fast as the senders go. The summary gives the medians of the with/without ratios: at the top
# rate, where the receiver is short of processor time, the rate falls by about the CPU share the
# counters take.
#
#   bench/highrate/counters.sh
#   ROUNDS=3 RATE=20000 SECONDS_PER_STEP=10 BURST=100000 SENDERS=2 WORKERS=4 LEVEL=info
#   BUILD=/path/to/build   the build with counters (default build/); the other goes beside it
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$NIMBREL_ROOT/scripts/lib/mariadb.sh"
source "$NIMBREL_ROOT/scripts/lib/service.sh"
source "$NIMBREL_ROOT/bench/highrate/lib.sh"

rounds=${ROUNDS:-3}
rate=${RATE:-20000}
step_seconds=${SECONDS_PER_STEP:-10}
burst=${BURST:-100000}
senders=${SENDERS:-2}
workers=${WORKERS:-4}
level=${LEVEL:-info}
build=$(realpath -m "${BUILD:-$NIMBREL_ROOT/build}")
bare=${build}-nocounters
tracegen=$build/tools/tracegen/tracegen
ticks=$(getconf CLK_TCK)

cmake -S "$NIMBREL_ROOT" -B "$build" >/dev/null
cmake --build "$build" --target nimbrel tracegen -j2 >/dev/null
cmake -S "$NIMBREL_ROOT" -B "$bare" -DNIMBREL_COUNTERS=OFF -DNIMBREL_TESTS=OFF \
  -DNIMBREL_BENCH=OFF >/dev/null
cmake --build "$bare" --target nimbrel -j2 >/dev/null

work=$(mktemp -d)
trap 'bench_teardown "$work"' EXIT
bench_database "$work" nimbrel_counters
task=30000

# measure NAME BINARY METRICS_YAML: one round of one build; appends a line to $work/rounds.
measure() {
  local name=$1 binary=$2 metrics=$3 first cpu_before cpu_after stored_stream burst_rate
  rm -rf "$work/log" "$work/spool"
  highrate_service_sections "$work" "$workers" batch
  service_sections+=$'\n'$metrics
  service_start "$binary" "$work" "$level"
  task=$((task + 1))
  first=$(db_query "SELECT COALESCE(MAX(id), 0) FROM trace_data")
  cpu_before=$(cpu_ticks "$service_pid")
  send_stream "$tracegen" "$service_addr" "$task" "$rate" $((rate * step_seconds)) "$senders"
  wait_rows trace_data "$first" $((rate * step_seconds))
  cpu_after=$(cpu_ticks "$service_pid")
  stored_stream=$rows_stored
  if [ -n "$metrics" ]; then
    curl -sf "http://$(sed -n 's#.*metrics: /metrics and /health on http://##p' "$work"/log/nimbrel.log-*)/metrics" \
      >/dev/null
  fi
  task=$((task + 1))
  first=$(db_query "SELECT COALESCE(MAX(id), 0) FROM trace_data")
  local start
  start=$(date +%s.%N)
  send_stream "$tracegen" "$service_addr" "$task" 0 "$burst" "$senders"
  wait_rows trace_data "$first" "$burst"
  burst_rate=$(awk -v n="$rows_stored" -v s="$start" -v f="$rows_finish" 'BEGIN { printf "%.0f", n / (f - s) }')
  service_stop
  awk -v name="$name" -v round="$round" -v sent=$((rate * step_seconds)) -v stored="$stored_stream" \
    -v cpu=$((cpu_after - cpu_before)) -v hz="$ticks" -v burst="$burst_rate" 'BEGIN {
      printf "%-5s %-9s %8d %8d %12.2f %10d\n", round, name, sent, stored, 1e6 * cpu / hz / stored, burst
    }' | tee -a "$work/rounds"
}

echo "counters benchmark: $rounds rounds, $rate datagrams/s for $step_seconds s, then a burst of $burst;"
echo "  $senders senders, intake.workers $workers, store.mode batch, level $level, $(nproc) processors"
echo "  cpu: receiver utime+stime per stored datagram of the stream; burst: stored rows/s"
printf '%-5s %-9s %8s %8s %12s %10s\n' round build sent stored "cpu us/dgram" "burst/s"
metrics_yaml=$'metrics:\n  addr: 127.0.0.1:0\n  logEvery: 1\n'
for round in $(seq 1 "$rounds"); do
  # Which build goes first alternates, so that a drift of the machine's load favours neither.
  if [ $((round % 2)) -eq 1 ]; then
    measure counted "$build/nimbrel/nimbrel" "$metrics_yaml"
    measure bare "$bare/nimbrel/nimbrel" ""
  else
    measure bare "$bare/nimbrel/nimbrel" ""
    measure counted "$build/nimbrel/nimbrel" "$metrics_yaml"
  fi
done

# The with/without ratio per round, then the median over the rounds.
awk '
  { cpu[$1, $2] = $5; rate[$1, $2] = $6; rounds[$1] = 1 }
  END {
    n = 0
    for (r in rounds) { n++; c[n] = cpu[r, "counted"] / cpu[r, "bare"]; b[n] = rate[r, "counted"] / rate[r, "bare"] }
    asort(c); asort(b)
    m = int((n + 1) / 2)
    printf "\nmedian over %d rounds: cpu per datagram with counters / without %.4f (%+.2f %%), burst rows/s with / without %.4f (%+.2f %%)\n", n, c[m], 100 * (c[m] - 1), b[m], 100 * (b[m] - 1)
  }' "$work/rounds"
echo "Repeat with: ROUNDS=$rounds RATE=$rate SECONDS_PER_STEP=$step_seconds BURST=$burst SENDERS=$senders WORKERS=$workers bench/highrate/counters.sh"
