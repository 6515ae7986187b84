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
# 2,000 rows a task and 200 an IMSI in 20 million), has trace timestamp 1700000000000 + n and a
# 120-byte message.
fill_rows() {
  store_sql "$1" "SET timestamp = $4;
    INSERT INTO trace_data (task_id, imsi, msisdn, src_addr, dst_addr, if_type, msg_type,
      msg_direct, length, timestamp, raw_msg, dec_msg)
    SELECT seq MOD 10000, LPAD(seq MOD 100000, 15, '0'), '', '10.0.0.1:38412', '10.0.0.2:38412',
      1, 15, seq MOD 2, 120, 1700000000000 + seq, RANDOM_BYTES(120), ''
    FROM seq_$2_to_$3"
}
