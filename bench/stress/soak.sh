#!/usr/bin/env bash
# Soak: COUNT trace datagrams in ten rounds to one service, by default the AddressSanitizer build
# (build-asan). Each round sends 40% HTTP/2 HEADERS, 40% HTTP/2 HEADERS and DATA, 10% NGAP and
# 10% PFCP datagrams, one kind after the other, waiting for every row of a kind before sending the
# next (the NGAP and PFCP datagrams of a round share one capture file and so queue for it, which
# holds their workers), and samples the service's resident memory after each round, so that
# growth over the rounds shows. The dissector is a stand-in that prints
# nothing (the real tshark takes half a second of CPU per run), so its runs, capture files and
# pipes are soaked too. At the end the service is ended through exit(0) (SIGUSR1 and a preloaded
# waiter, as it has no orderly shutdown of its own), so LeakSanitizer checks the whole heap.
#
#   bench/stress/soak.sh [COUNT [RATE]]      defaults: 100000 datagrams at 200 per second
#   BUILD=build bench/stress/soak.sh         another build (memory figures without ASan)
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$NIMBREL_ROOT/scripts/lib/mariadb.sh"
source "$NIMBREL_ROOT/scripts/lib/service.sh"

count=${1:-100000}
rate=${2:-200}
build=$(realpath -m "${BUILD:-$NIMBREL_ROOT/build-asan}")
rounds=10

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$NIMBREL_ROOT" -B "$build" -DCMAKE_CXX_COMPILER="$(clang_compiler)" \
    -DNIMBREL_SANITIZE=ON -DNIMBREL_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target nimbrel tracegen -j2 >/dev/null
sanitized=0
grep -q 'NIMBREL_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" && sanitized=1

work=$(mktemp -d)
capture_timestamp=$((920000000 + RANDOM))
cleanup() {
  bench_teardown "$work"
  rm -f "/tmp/ng$capture_timestamp.pcap" "/tmp/pf$capture_timestamp.pcap"
}
trap cleanup EXIT

mkdir -p "$work/bin"
ln -s /bin/true "$work/bin/tshark"
cc -O2 -shared -fPIC -o "$work/exit_on_usr1.so" "$NIMBREL_ROOT/bench/stress/exit_on_usr1.c" -lpthread

bench_database "$work" nimbrel_soak

sanitizer_symbolizer
# A small quarantine, so that ASan's hold on freed memory levels off early in the soak.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:quarantine_size_mb=32"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
service_start "$build/nimbrel/nimbrel" "$work" info \
  env PATH="$work/bin:$PATH" LD_PRELOAD="$work/exit_on_usr1.so"
sleep 1

# send SAMPLE TASK COUNT [tracegen option...]: sends COUNT datagrams of a kind, then waits until
# the task has all its rows or none has come for 30 s. Adds to sent and stored.
sent=0
stored=0
declare -A task_rows
send() {
  local task=$2 before=${task_rows[$2]:-0} now last_change
  "$build/tools/tracegen/tracegen" --to "$service_addr" --sample "$1" --teid "$task" --count "$3" \
    --rate "$rate" --quiet "${@:4}" >/dev/null
  sent=$((sent + $3))
  now=$(count_rows "$task")
  last_change=$SECONDS
  while [ "$now" -lt $((before + $3)) ] && [ $((SECONDS - last_change)) -lt 30 ]; do
    sleep 0.5
    local latest
    latest=$(count_rows "$task")
    [ "$latest" != "$now" ] && last_change=$SECONDS
    now=$latest
  done
  task_rows[$task]=$now
  stored=$((stored + now - before))
}

echo "soak: $count datagrams in $rounds rounds at $rate per second, $build"
printf '%6s %10s %8s %12s %12s\n' round sent stored "VmRSS KiB" "VmHWM KiB"
printf '%6s %10s %8s %12s %12s\n' 0 0 0 "$(service_rss_kib "$service_pid")" \
  "$(service_peak_rss_kib "$service_pid")"
per_round=$((count / rounds))
drops_before=$(udp_receive_errors)
start=$SECONDS
for round in $(seq 1 $rounds); do
  send http2 9201 $((per_round * 4 / 10)) --increment-timestamp
  send http2-data 9202 $((per_round * 4 / 10)) --increment-timestamp
  # One timestamp for all NGAP and PFCP datagrams: two capture files in /tmp, not 20000.
  send ngap 9203 $((per_round / 10)) --timestamp "$capture_timestamp"
  send pfcp 9204 $((per_round - per_round * 4 / 10 * 2 - per_round / 10)) \
    --timestamp "$capture_timestamp"
  printf '%6d %10d %8d %12s %12s\n' "$round" "$sent" "$stored" \
    "$(service_rss_kib "$service_pid")" "$(service_peak_rss_kib "$service_pid")"
done
echo "kernel drops (Udp RcvbufErrors, whole machine): $(($(udp_receive_errors) - drops_before))"
echo "soak time: $((SECONDS - start)) s"
errors=$(cat "$work"/log/nimbrel.log-* | grep -c '^\[zelm:nimbrel\] \[error\]' || true)
echo "error lines in the log: $errors"

kill -USR1 "$service_pid"
exit_status=0
wait "$service_pid" || exit_status=$?
service_pid=
if [ "$sanitized" -eq 1 ]; then
  if grep -q 'ERROR: LeakSanitizer' "$work/stderr"; then
    grep -A 30 'ERROR: LeakSanitizer' "$work/stderr"
    echo "LeakSanitizer: leaks found (exit status $exit_status)"
    exit 1
  fi
  grep -q 'ERROR: AddressSanitizer\|runtime error' "$work/stderr" && { cat "$work/stderr"; exit 1; }
  echo "LeakSanitizer at exit: no leak (exit status $exit_status)"
fi
[ "$stored" -eq "$sent" ] || { echo "rows lost: $((sent - stored))" >&2; exit 1; }
