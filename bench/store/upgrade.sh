#!/usr/bin/env bash
# The upgrade of an unpartitioned trace_data of ROWS rows (the layout of earlier versions, rows of
# 120-byte messages made by SQL) by nimbrel-admin schema --yes, as an operator runs it: how long
# it takes and whether every row is still there.
#
#   bench/store/upgrade.sh              10 million rows
#   ROWS=2000000 bench/store/upgrade.sh
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$NIMBREL_ROOT/scripts/lib/mariadb.sh"
source "$NIMBREL_ROOT/bench/store/lib.sh"

rows=${ROWS:-10000000}
work=$(mktemp -d)
trap 'mariadb_stop "$work/db"; rm -rf "$work"' EXIT
store_server "$work"
store_old upgrade
config=$(mariadb_admin_config "$store_dir" upgrade upgrade_svc "bench-$RANDOM$RANDOM")
start=$SECONDS
for ((first = 1; first <= rows; first += 1000000)); do
  fill_rows upgrade "$first" $((first + 999999 < rows ? first + 999999 : rows)) "$(date +%s)"
done
store_sql upgrade "ANALYZE TABLE trace_data" >/dev/null
echo "upgrade benchmark: $rows old-layout rows filled by SQL in $((SECONDS - start)) s"
start=$(date +%s.%N)
"$admin" -c "$config" schema --yes | sed 's/^/  /'
awk -v s="$start" -v f="$(date +%s.%N)" -v n="$rows" \
  'BEGIN { printf "upgrade of %d rows: %.1f s, %.0f rows/s\n", n, f - s, n / (f - s) }'
echo "rows after the upgrade: $(store_sql upgrade 'SELECT COUNT(*) FROM trace_data')"
