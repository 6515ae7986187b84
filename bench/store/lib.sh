# Shared by the store benchmarks: a private MariaDB with the store laid out by nimbrel-admin, an
# old-layout table beside it, and rows made by SQL rather than through the service.
# shellcheck shell=bash

# store_server WORK: starts a server in WORK/db with buffer sizes of a real deployment rather than
# the test suite's, and builds nimbrel-admin. Sets store_dir and admin.
store_server() {
  store_dir=$1/db
  admin=$(nimbrel_admin)
  mariadb_start "$store_dir" "$(free_port)" --innodb-buffer-pool-size="${BUFFER_POOL:-4G}" \
    --innodb-log-file-size=1G --max-allowed-packet=64M
}

# store_sql DB SQL: runs SQL as root in DB; rows tab-separated without a header.
store_sql() {
  mariadb --no-defaults --socket="$store_dir/mysqld.sock" -uroot -N "$1" -e "$2"
}

# store_new DB: DB laid out by nimbrel-admin (its accounts for a service user DB_svc).
store_new() {
  local config
  config=$(mariadb_admin_config "$store_dir" "$1" "$1_svc" "bench-$RANDOM$RANDOM")
  "$admin" -c "$config" schema >/dev/null
}

# store_old DB: DB holding the old layout's trace_data.
store_old() {
  mariadb --no-defaults --socket="$store_dir/mysqld.sock" -uroot \
    -e "CREATE DATABASE \`$1\` CHARACTER SET utf8mb4"
  mariadb --no-defaults --socket="$store_dir/mysqld.sock" -uroot "$1" \
    <"$NIMBREL_ROOT/bench/store/old_layout.sql"
}

# fill_rows DB FIRST LAST EPOCH: rows FIRST..LAST of the synthetic trace, stored as if at EPOCH
# (the server's clock for stored_at). Row n belongs to task n mod 10000 and IMSI n mod 100000 (so
# 2,000 rows a task and 200 an IMSI in 20 million), has trace timestamp 1700000000000 + n and as
# its message the packet FILL_MESSAGE (hex) if set, else 120 random bytes.
fill_rows() {
  local message="RANDOM_BYTES(120)"
  [ -n "${FILL_MESSAGE:-}" ] && message="UNHEX('$FILL_MESSAGE')"
  store_sql "$1" "SET timestamp = $4;
    INSERT INTO trace_data (task_id, imsi, msisdn, src_addr, dst_addr, if_type, msg_type,
      msg_direct, length, timestamp, raw_msg, dec_msg)
    SELECT seq MOD 10000, LPAD(seq MOD 100000, 15, '0'), '', '10.0.0.1:38412', '10.0.0.2:38412',
      1, 15, seq MOD 2, LENGTH($message), 1700000000000 + seq, $message, ''
    FROM seq_$2_to_$3"
}

# store_fill DB ROWS DAYS [COPY_DB]: DB, laid out by store_new, made afresh with ROWS rows spread
# evenly over the last DAYS days by stored_at (today included), with the partitions of those days.
# COPY_DB, a table of the old layout, gets the same rows, ids included.
store_fill() {
  local db=$1 rows=$2 days=$3 copy=${4:-} today per_day first_day first last day_end
  local chunk=1000000
  today=$(store_sql "$db" "SELECT UNIX_TIMESTAMP(CURDATE() + INTERVAL 12 HOUR)")
  per_day=$(((rows + days - 1) / days))
  # The days before today need partitions: retention makes them from the earliest day on, as if
  # the store had been set up then.
  first_day=$((today - (days - 1) * 86400))
  store_sql "$db" "DROP TABLE trace_data"
  sed "s|^  connParam: .*||; s|^  name: $db\$|&\n  connParam: charset=utf8mb4\&timestamp=$first_day|" \
    "$store_dir/admin.yaml" >"$store_dir/then.yaml"
  "$admin" -c "$store_dir/then.yaml" schema >/dev/null
  "$admin" -c "$store_dir/admin.yaml" retention >/dev/null

  # In chunks of at most a million rows, none across a day's end, so that no statement holds a
  # huge transaction. The secondary indexes are built once the rows are in, which takes a
  # fraction of keeping them up row by row.
  store_sql "$db" "ALTER TABLE trace_data DROP INDEX task_time, DROP INDEX imsi_time, DROP INDEX time"
  for ((first = 1; first <= rows; first = last + 1)); do
    day_end=$((((first - 1) / per_day + 1) * per_day))
    last=$((first + chunk - 1))
    ((last <= day_end)) || last=$day_end
    ((last <= rows)) || last=$rows
    fill_rows "$db" "$first" "$last" "$((first_day + (first - 1) / per_day * 86400))"
    [ -z "$copy" ] || store_sql "$copy" "INSERT INTO trace_data SELECT id, task_id, imsi, msisdn,
      src_addr, dst_addr, if_type, msg_type, msg_direct, length, timestamp, raw_msg, dec_msg
      FROM \`$db\`.trace_data WHERE id BETWEEN $first AND $last"
  done
  store_sql "$db" "ALTER TABLE trace_data ADD KEY task_time (task_id, timestamp),
    ADD KEY imsi_time (imsi, timestamp), ADD KEY time (timestamp)"
  store_sql "$db" "ANALYZE TABLE trace_data" >/dev/null
  [ -z "$copy" ] || store_sql "$copy" "ANALYZE TABLE trace_data" >/dev/null
}
