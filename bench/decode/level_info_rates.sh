#!/usr/bin/env bash
# The highest lossless rate of NGAP, PFCP and HTTP/2 trace datagrams side by side in one run, with
# the service at logger.level info (the packaged level) and dissector.mode spawn, against a
# private MariaDB. HTTP/2 traces never reach the dissector, so their rate is the baseline: NGAP
# and PFCP are reported as ratios against it. Per protocol the rates rise until a step loses a
# datagram; a step sends RATE datagrams a second for STEP_SECONDS and waits until all are stored
# or nothing new came for 10 s. The dissector runs the service counted (its /metrics) are shown
# too: at level info there are none.
#
#   bench/decode/level_info_rates.sh
#   RATES="10 50 100 500 1000" STEP_SECONDS=10 bench/decode/level_info_rates.sh
#   LEVEL=debug bench/decode/level_info_rates.sh   the same at level debug, for contrast
#   BUILD=/path/to/build                           build folder (default build/)
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$NIMBREL_ROOT/scripts/lib/mariadb.sh"
source "$NIMBREL_ROOT/scripts/lib/service.sh"

read -r -a rates <<<"${RATES:-10 50 100 200 500 1000 2000}"
step_seconds=${STEP_SECONDS:-5}
level=${LEVEL:-info}
build=$(realpath -m "${BUILD:-$NIMBREL_ROOT/build}")
tracegen=$build/tools/tracegen/tracegen

cmake -S "$NIMBREL_ROOT" -B "$build" >/dev/null
cmake --build "$build" --target nimbrel tracegen -j2 >/dev/null

work=$(mktemp -d)
trap 'bench_teardown "$work"' EXIT
bench_database "$work" nimbrel_rates
metrics_port=$(free_port)
service_sections=$(printf 'metrics:\n  addr: 127.0.0.1:%s\n' "$metrics_port")
service_start "$build/nimbrel/nimbrel" "$work" "$level"

# dissector_runs PROTOCOL: the dissector runs the service has counted for ngap or pfcp.
dissector_runs() {
  curl -s "http://127.0.0.1:$metrics_port/metrics" |
    sed -n "s/^nimbrel_dissector_runs_total{protocol=\"$1\"} //p"
}

# step PROTOCOL RATE TASK: sends RATE*STEP_SECONDS datagrams of one sample, each with a
# timestamp of its own, and waits for their rows. Sets stored and sent.
step() {
  local sample=$1 rate=$2 task=$3 last=-1 last_change=$SECONDS now
  sent=$((rate * step_seconds))
  "$tracegen" --to "$service_addr" --sample "$sample" --teid "$task" --count "$sent" \
    --rate "$rate" --increment-timestamp --quiet >/dev/null
  while :; do
    stored=$(count_rows "$task")
    [ "$stored" -ge "$sent" ] && break
    if [ "$stored" != "$last" ]; then
      last=$stored
      last_change=$SECONDS
    fi
    [ $((SECONDS - last_change)) -ge 10 ] && break
    sleep 0.2
  done
}

declare -A best
task=1000
printf '%-6s %8s %8s %8s\n' protocol rate/s sent stored
for sample in http2 ngap pfcp; do
  best[$sample]=0
  for rate in "${rates[@]}"; do
    task=$((task + 1))
    step "$sample" "$rate" "$task"
    printf '%-6s %8s %8s %8s\n' "$sample" "$rate" "$sent" "$stored"
    [ "$stored" -ge "$sent" ] || break
    best[$sample]=$rate
  done
done

echo
echo "level $level, dissector.mode spawn, $(nproc) processors, steps of ${step_seconds} s"
echo "dissector runs counted: ngap $(dissector_runs ngap), pfcp $(dissector_runs pfcp)"
printf 'highest lossless rate: http2 %s/s, ngap %s/s, pfcp %s/s\n' \
  "${best[http2]}" "${best[ngap]}" "${best[pfcp]}"
awk -v h="${best[http2]}" -v n="${best[ngap]}" -v p="${best[pfcp]}" 'BEGIN {
  if (h > 0) printf "ratio to http2: ngap %.2f, pfcp %.2f\n", n / h, p / h
}'
