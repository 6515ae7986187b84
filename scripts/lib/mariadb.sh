# A private MariaDB server: its own data folder, socket and port, run as the invoking user.
# shellcheck shell=bash

# mariadb_start DIR PORT [OPTION...]: initialises DIR/data once, starts the server and waits
# until it answers. Server options given here come last and so override the defaults below.
mariadb_start() {
  local dir=$1 port=$2 user
  shift 2
  user=$(id -un)
  # A temporary folder of its own: servers set up at the same time in a shared /tmp have been
  # seen to lose each other's temporary tables, failing the set-up.
  mkdir -p "$dir/tmp"
  dir=$(cd "$dir" && pwd)
  if [ ! -d "$dir/data/mysql" ]; then
    mariadb-install-db --no-defaults --datadir="$dir/data" --user="$user" --tmpdir="$dir/tmp" \
      --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1 || {
      cat "$dir/install.log" >&2
      return 1
    }
  fi
  # The service opens one connection per insert with up to 1024 inserts at once.
  mariadbd --no-defaults --datadir="$dir/data" --socket="$dir/mysqld.sock" --port="$port" \
    --bind-address=127.0.0.1 --pid-file="$dir/mysqld.pid" --user="$user" --tmpdir="$dir/tmp" \
    --log-error="$dir/error.log" --skip-name-resolve --max-connections=2000 \
    --innodb-buffer-pool-size=64M --innodb-log-file-size=16M "$@" >/dev/null 2>&1 &
  echo "$port" >"$dir/port"
  for _ in $(seq 1 300); do
    if mariadb-admin --no-defaults --socket="$dir/mysqld.sock" -uroot ping >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.1
  done
  echo "MariaDB did not start; see $dir/error.log" >&2
  tail -n 20 "$dir/error.log" >&2 || true
  return 1
}

# mariadb_running DIR: true when the server of DIR answers.
mariadb_running() {
  mariadb-admin --no-defaults --socket="$1/mysqld.sock" -uroot ping >/dev/null 2>&1
}

# mariadb_stop DIR: stops the server of DIR and waits until it has gone.
mariadb_stop() {
  local dir=$1 pid
  [ -f "$dir/mysqld.pid" ] || return 0
  pid=$(cat "$dir/mysqld.pid" 2>/dev/null || true)
  mariadb-admin --no-defaults --socket="$dir/mysqld.sock" -uroot shutdown >/dev/null 2>&1 ||
    { [ -n "$pid" ] && kill "$pid" 2>/dev/null; } || true
  for _ in $(seq 1 300); do
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
}

# mariadb_sql DIR SQL...: runs statements as root over the socket.
mariadb_sql() {
  local dir=$1
  shift
  mariadb --no-defaults --socket="$dir/mysqld.sock" -uroot -e "$*"
}

# nimbrel_admin: the path of nimbrel-admin. Under the tests (NIMBREL_BINARY_DIR set) the one built
# there, else build/'s as it is, since tests run side by side and must not build at the same time;
# for the scripts build/'s, brought up to date first.
nimbrel_admin() {
  local build=$NIMBREL_ROOT/build candidate
  if [ -n "${NIMBREL_BINARY_DIR:-}" ]; then
    for candidate in "$NIMBREL_BINARY_DIR/admin/nimbrel-admin" "$build/admin/nimbrel-admin"; do
      [ -x "$candidate" ] && { echo "$candidate"; return 0; }
    done
  fi
  { cmake -S "$NIMBREL_ROOT" -B "$build" >/dev/null &&
    cmake --build "$build" --target nimbrel-admin -j "$(nproc)" >/dev/null; } || {
    echo "could not build nimbrel-admin" >&2
    return 1
  }
  echo "$build/admin/nimbrel-admin"
}

# mariadb_admin_config DIR DB USER PASSWORD: writes DIR/admin.yaml, the configuration with which
# nimbrel-admin manages the store DB of the server of DIR as the account nimbrel_admin (created
# here once, its password in DIR/admin.password) for the service's account USER, and with a
# read-only account USER_read (password in DIR/read.password). Prints the file's path.
mariadb_admin_config() {
  local dir=$1 db=$2 user=$3 password=$4 admin_password
  dir=$(cd "$dir" && pwd)
  if [ ! -s "$dir/admin.password" ]; then
    (umask 077 && head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' >"$dir/admin.password")
    (umask 077 && head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' >"$dir/read.password")
  fi
  admin_password=$(cat "$dir/admin.password")
  # Through standard input: a password on the command line would show in the process list.
  mariadb --no-defaults --socket="$dir/mysqld.sock" -uroot <<SQL
CREATE USER IF NOT EXISTS 'nimbrel_admin'@'127.0.0.1' IDENTIFIED BY '$admin_password';
GRANT ALL PRIVILEGES ON *.* TO 'nimbrel_admin'@'127.0.0.1' WITH GRANT OPTION;
SQL
  (umask 077 && cat >"$dir/admin.yaml" <<YAML
database:
  user: $user
  password: $password
  host: 127.0.0.1
  port: $(cat "$dir/port")
  name: $db
admin:
  user: nimbrel_admin
  passwordFile: $dir/admin.password
  accountHost: 127.0.0.1
  readUser: ${user}_read
  readPasswordFile: $dir/read.password
YAML
  )
  echo "$dir/admin.yaml"
}

# mariadb_create_store DIR DB USER PASSWORD: the database, its tables and accounts as
# nimbrel-admin lays them out. The service's account USER gets more than the insert-only grants
# of nimbrel-admin, and also over the socket, so that the tests and benchmarks can check and
# clear what it stored.
mariadb_create_store() {
  local dir=$1 db=$2 user=$3 password=$4 admin config
  admin=$(nimbrel_admin) || return 1
  config=$(mariadb_admin_config "$dir" "$db" "$user" "$password") || return 1
  "$admin" -c "$config" schema >/dev/null || return 1
  mariadb --no-defaults --socket="$dir/mysqld.sock" -uroot <<SQL
CREATE USER IF NOT EXISTS '$user'@'localhost' IDENTIFIED BY '$password';
GRANT INSERT, SELECT, DELETE, CREATE, DROP, ALTER ON \`$db\`.* TO '$user'@'127.0.0.1';
GRANT INSERT, SELECT, DELETE, CREATE, DROP, ALTER ON \`$db\`.* TO '$user'@'localhost';
SQL
}

# mariadb_task_rows DIR DB TASK: how many rows of trace_data in DB belong to the task.
mariadb_task_rows() {
  mariadb --no-defaults --socket="$1/mysqld.sock" -uroot -N "$2" \
    -e "SELECT COUNT(*) FROM trace_data WHERE task_id = $3"
}
