# A local three-node MariaDB Galera cluster on loopback ports with haproxy in front, everything
# under var/cluster/: nodeN/ (the node's data, socket, pid file, error log and my.cnf, owned by
# the mysql user the node runs as), haproxy.cfg with its pid file, stats socket and log, the
# service user's password (nimbrel-password) and the health check's credentials (check.cnf).
# Sourced after scripts/lib/common.sh and scripts/lib/mariadb.sh; run as root.
# shellcheck shell=bash

cluster_dir=$NIMBREL_ROOT/var/cluster
cluster_nodes=(1 2 3)
cluster_packages=(galera-4 mariadb-server mariadb-client haproxy rsync iproute2 socat)
# How long a node may take to reach the synced state: a full state transfer copies the data.
cluster_sync_wait=300

# cluster_install: installs the packages the cluster needs; quiet when all are there.
cluster_install() {
  local p missing=()
  for p in "${cluster_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
  # The distribution's units are not used: the cluster runs servers of its own.
  if command -v systemctl >/dev/null 2>&1; then
    systemctl stop haproxy mariadb 2>/dev/null || true
  fi
}

# cluster_base_port: haproxy's port. Node N listens for SQL on base+N, for group communication
# on base+10+N, for incremental state transfers on base+20+N and for full ones on base+30+N.
# Chosen at the first `up` (CLUSTER_PORT, default 3320) and kept in var/cluster/port.
cluster_base_port() {
  if [ ! -s "$cluster_dir/port" ]; then
    mkdir -p "$cluster_dir"
    echo "${CLUSTER_PORT:-3320}" >"$cluster_dir/port"
  fi
  cat "$cluster_dir/port"
}

# cluster_port ROLE N: node N's port for ROLE (sql, group, ist or sst); ROLE haproxy needs no N.
cluster_port() {
  local base offset
  base=$(cluster_base_port)
  case $1 in
    haproxy) echo "$base"; return ;;
    sql) offset=0 ;;
    group) offset=10 ;;
    ist) offset=20 ;;
    sst) offset=30 ;;
  esac
  echo $((base + offset + $2))
}

cluster_node_dir() {
  echo "$cluster_dir/node$1"
}

# cluster_write_node_config N: nodeN/my.cnf. Durability of a commit comes from the other nodes
# holding its write set, so the log is flushed once a second rather than at every commit.
cluster_write_node_config() {
  local n=$1 dir members="" m
  dir=$(cluster_node_dir "$n")
  for m in "${cluster_nodes[@]}"; do
    members+="${members:+,}127.0.0.1:$(cluster_port group "$m")"
  done
  mkdir -p "$dir/data"
  cat >"$dir/my.cnf" <<CNF
[mysqld]
user                           = mysql
datadir                        = $dir/data
socket                         = $dir/mysqld.sock
pid-file                       = $dir/mysqld.pid
log-error                      = $dir/error.log
port                           = $(cluster_port sql "$n")
bind-address                   = 127.0.0.1
skip-name-resolve
max-connections                = 500
innodb-buffer-pool-size        = 64M
innodb-log-file-size           = 32M
innodb-flush-log-at-trx-commit = 2
binlog-format                  = ROW
default-storage-engine         = InnoDB
innodb-autoinc-lock-mode       = 2
wsrep-on                       = ON
wsrep-provider                 = /usr/lib/galera/libgalera_smm.so
wsrep-cluster-name             = nimbrel
wsrep-node-name                = node$n
wsrep-node-address             = 127.0.0.1
wsrep-cluster-address          = gcomm://$members
wsrep-provider-options         = "gmcast.listen_addr=tcp://127.0.0.1:$(cluster_port group "$n");ist.recv_addr=127.0.0.1:$(cluster_port ist "$n");gcache.size=64M"
wsrep-sst-method               = rsync
wsrep-sst-receive-address      = 127.0.0.1:$(cluster_port sst "$n")
CNF
  echo "$(cluster_port sql "$n")" >"$dir/port"
  chown -R mysql:mysql "$dir"
}

# cluster_node_running N: true when node N's server answers on its socket.
cluster_node_running() {
  mariadb_running "$(cluster_node_dir "$1")"
}

# cluster_node_status N NAME: one status variable of node N ("" when it does not answer).
cluster_node_status() {
  mariadb --no-defaults --socket="$(cluster_node_dir "$1")/mysqld.sock" -uroot -N -B \
    -e "SHOW GLOBAL STATUS LIKE '$2'" 2>/dev/null | cut -f2
}

# cluster_node_start N [--wsrep-new-cluster]: starts node N as the mysql user, in a session of
# its own, and waits until it is synced with the cluster. A node that was killed has not saved
# its position: it is recovered from its data first, so that the node catches up by an
# incremental transfer of what it missed instead of copying all the data again.
cluster_node_start() {
  local n=$1 dir position
  shift
  dir=$(cluster_node_dir "$n")
  cluster_write_node_config "$n"
  if [ "$(cluster_grastate "$n" seqno)" = -1 ]; then
    position=$(cluster_recovered_position "$n")
    [ -z "$position" ] || set -- "$@" --wsrep-start-position="$position"
  fi
  setsid mariadbd --defaults-file="$dir/my.cnf" "$@" </dev/null >/dev/null 2>&1 &
  cluster_node_wait_synced "$n"
}

# cluster_node_wait_synced N: waits until node N is synced (state 4) in the primary component.
cluster_node_wait_synced() {
  local n=$1 deadline=$((SECONDS + cluster_sync_wait))
  while [ "$SECONDS" -lt "$deadline" ]; do
    if [ "$(cluster_node_status "$n" wsrep_local_state)" = 4 ] &&
      [ "$(cluster_node_status "$n" wsrep_cluster_status)" = Primary ]; then
      return 0
    fi
    sleep 0.2
  done
  echo "node$n did not reach the synced state; see $(cluster_node_dir "$n")/error.log" >&2
  tail -n 20 "$(cluster_node_dir "$n")/error.log" >&2 || true
  return 1
}

# cluster_node_stop N: an orderly shutdown of node N.
cluster_node_stop() {
  mariadb_stop "$(cluster_node_dir "$1")"
}

# cluster_node_kill N: SIGKILL to node N, as a crash would end it; returns once it has gone.
cluster_node_kill() {
  local pid
  pid=$(cat "$(cluster_node_dir "$1")/mysqld.pid" 2>/dev/null || true)
  [ -n "$pid" ] || return 0
  kill -KILL "$pid" 2>/dev/null || true
  while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
}

# cluster_grastate N KEY: a value of node N's saved Galera state (grastate.dat).
cluster_grastate() {
  sed -n "s/^$2:[[:space:]]*//p" "$(cluster_node_dir "$1")/data/grastate.dat" 2>/dev/null
}

# cluster_recovered_position N: "uuid:seqno" of the last transaction that node N's data holds,
# read by a recovery run of the server; for a node that was killed and so did not save it.
cluster_recovered_position() {
  local dir
  dir=$(cluster_node_dir "$1")
  rm -f "$dir/recover.log"
  mariadbd --defaults-file="$dir/my.cnf" --wsrep-recover --log-error="$dir/recover.log" \
    >/dev/null 2>&1 || true
  sed -n 's/.*WSREP: Recovered position: *\([^ ]*:-\{0,1\}[0-9]*\).*/\1/p' "$dir/recover.log" |
    tail -n 1
}

# cluster_bootstrap_node: the node to start a new primary component from when none runs: the
# one marked safe to bootstrap (the last one stopped in order); else the one holding the most
# transactions, which is then marked; else node 1, made fresh.
cluster_bootstrap_node() {
  local n best="" best_seqno=-2 seqno
  for n in "${cluster_nodes[@]}"; do
    if [ "$(cluster_grastate "$n" safe_to_bootstrap)" = 1 ]; then
      echo "$n"
      return
    fi
  done
  for n in "${cluster_nodes[@]}"; do
    [ -f "$(cluster_node_dir "$n")/data/grastate.dat" ] || continue
    seqno=$(cluster_grastate "$n" seqno)
    [ "$seqno" = -1 ] && seqno=$(cluster_recovered_position "$n" | sed 's/.*://')
    if [ -n "$seqno" ] && [ "$seqno" -gt "$best_seqno" ]; then
      best=$n
      best_seqno=$seqno
    fi
  done
  if [ -n "$best" ]; then
    sed -i 's/^safe_to_bootstrap:.*/safe_to_bootstrap: 1/' \
      "$(cluster_node_dir "$best")/data/grastate.dat"
    echo "$best"
    return
  fi
  echo 1
}

# cluster_init_node N: a fresh data folder for node N, its root account reachable only by the
# system's root over the socket.
cluster_init_node() {
  local dir
  dir=$(cluster_node_dir "$1")
  cluster_write_node_config "$1"
  mariadb-install-db --defaults-file="$dir/my.cnf" --user=mysql \
    --auth-root-authentication-method=socket --skip-test-db >"$dir/install.log" 2>&1 || {
    cat "$dir/install.log" >&2
    return 1
  }
}

# cluster_secret FILE: a new random password in FILE (mode 0600) unless it holds one already.
cluster_secret() {
  [ -s "$1" ] || (umask 077 && head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' >"$1")
  chmod 600 "$1"
  cat "$1"
}

# cluster_create_accounts N: through node N, the store nimbrel with its user nimbrel and the
# table, and the health check's account, which may only log in and read the server's status.
cluster_create_accounts() {
  local dir password check_password
  dir=$(cluster_node_dir "$1")
  password=$(cluster_secret "$cluster_dir/nimbrel-password")
  mariadb_create_store "$dir" nimbrel nimbrel "$password"
  mariadb_sql "$dir" "ALTER USER 'nimbrel'@'127.0.0.1' IDENTIFIED BY '$password';
    ALTER USER 'nimbrel'@'localhost' IDENTIFIED BY '$password';"
  check_password=$(cluster_secret "$cluster_dir/check-password")
  mariadb_sql "$dir" "CREATE USER IF NOT EXISTS 'nimbrel_check'@'127.0.0.1'
      IDENTIFIED BY '$check_password';
    ALTER USER 'nimbrel_check'@'127.0.0.1' IDENTIFIED BY '$check_password';"
  (umask 027 && printf '[client]\nuser=nimbrel_check\npassword=%s\n' "$check_password" \
    >"$cluster_dir/check.cnf")
  chown root:haproxy "$cluster_dir/check.cnf"
  chmod 640 "$cluster_dir/check.cnf"
}

# cluster_write_haproxy_config: haproxy.cfg (true when it changed). All connections go to node 1 while it passes its
# check, else to node 2, else node 3: one writer at a time keeps certification conflicts away.
# A node is out after three failed checks two seconds apart (a check may take up to those two
# seconds: on a busy machine starting the client alone can take one), and its connections are
# cut then, so that no client keeps writing to a node that has left the primary component or is
# desynced; a connection refused by a node that is not yet marked out is tried on another one.
cluster_write_haproxy_config() {
  local n role
  {
    cat <<CFG
global
  user haproxy
  group haproxy
  stats socket $cluster_dir/haproxy.sock mode 600 level admin
  external-check
  insecure-fork-wanted

defaults
  mode tcp
  retries 2
  option redispatch
  timeout connect 3s
  timeout client 1h
  timeout server 1h

listen galera
  bind 127.0.0.1:$(cluster_port haproxy)
  option external-check
  external-check path "/usr/bin:/bin"
  external-check command $NIMBREL_ROOT/scripts/lib/galera-check
  default-server inter 2s fall 3 rise 2 on-marked-down shutdown-sessions
CFG
    for n in "${cluster_nodes[@]}"; do
      role=""
      [ "$n" = 1 ] || role=" backup"
      echo "  server node$n 127.0.0.1:$(cluster_port sql "$n") check$role"
    done
  } >"$cluster_dir/haproxy.cfg.new"
  if cmp -s "$cluster_dir/haproxy.cfg.new" "$cluster_dir/haproxy.cfg"; then
    rm "$cluster_dir/haproxy.cfg.new"
    return 1
  fi
  mv "$cluster_dir/haproxy.cfg.new" "$cluster_dir/haproxy.cfg"
}

cluster_haproxy_pid() {
  local pid
  pid=$(cat "$cluster_dir/haproxy.pid" 2>/dev/null || true)
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && echo "$pid"
}

# cluster_haproxy_start: starts haproxy in a session of its own (its messages in haproxy.log),
# or restarts it when its configuration changed, and waits until a node serves through it.
cluster_haproxy_start() {
  local password
  if cluster_write_haproxy_config; then
    cluster_haproxy_stop
  fi
  if [ -z "$(cluster_haproxy_pid)" ]; then
    haproxy -c -q -f "$cluster_dir/haproxy.cfg"
    # In the foreground (of its own session) it writes no pid file, hence the shell's.
    setsid bash -c 'echo $$ >"$1/haproxy.pid"; exec haproxy -f "$1/haproxy.cfg"' _ "$cluster_dir" \
      </dev/null >>"$cluster_dir/haproxy.log" 2>&1 &
  fi
  password=$(cat "$cluster_dir/nimbrel-password")
  for _ in $(seq 1 300); do
    if MYSQL_PWD=$password mariadb --no-defaults --protocol=TCP -h 127.0.0.1 \
      -P "$(cluster_port haproxy)" -unimbrel -e 'SELECT 1' nimbrel >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.1
  done
  echo "no node serves through haproxy; see $cluster_dir/haproxy.log" >&2
  return 1
}

cluster_haproxy_stop() {
  local pid
  pid=$(cluster_haproxy_pid) || return 0
  kill "$pid" 2>/dev/null || true
  while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
}

# cluster_haproxy_view: haproxy's view of each node: its state, whether it takes connections
# now (active) or only when the nodes before it are out (backup), its connections and the
# outcome of its last check.
cluster_haproxy_view() {
  echo "show stat" | socat stdio "unix-connect:$cluster_dir/haproxy.sock" 2>/dev/null |
    awk -F, 'NR == 1 { sub(/^# /, ""); for (i = 1; i <= NF; i++) col[$i] = i; next }
      $1 == "galera" && $2 ~ /^node/ {
        printf "%-6s %-10s %-7s connections %-4s %s\n", $2, $col["status"],
          ($col["bck"] == 1 ? "backup" : "active"), $col["scur"], $col["check_desc"] }'
}

# cluster_up: installs what is missing and brings every node and haproxy up; a cluster that
# partly runs is completed.
cluster_up() {
  local n first="" started
  cluster_install
  mkdir -p "$cluster_dir"
  chmod 755 "$cluster_dir"
  for n in "${cluster_nodes[@]}"; do
    if cluster_node_running "$n"; then
      first=${first:-$n}
    fi
  done
  if [ -z "$first" ]; then
    first=$(cluster_bootstrap_node)
    [ -d "$(cluster_node_dir "$first")/data/mysql" ] || cluster_init_node "$first"
    echo "node$first: starting a new cluster"
    cluster_node_start "$first" --wsrep-new-cluster
  fi
  for n in "${cluster_nodes[@]}"; do
    cluster_node_running "$n" && continue
    echo "node$n: joining"
    cluster_node_start "$n"
  done
  cluster_create_accounts "$first"
  cluster_haproxy_start
  started=$(cluster_port haproxy)
  echo "cluster up: haproxy on 127.0.0.1:$started, database nimbrel, user nimbrel" \
    "(password in $cluster_dir/nimbrel-password)"
}

# cluster_down: stops haproxy and the nodes, the first node last (so it is the one to start
# the next cluster from).
cluster_down() {
  local i
  cluster_haproxy_stop
  for ((i = ${#cluster_nodes[@]} - 1; i >= 0; i--)); do
    cluster_node_stop "${cluster_nodes[i]}"
  done
}

# cluster_status: each node's state, then haproxy's view.
cluster_status() {
  local n dir
  printf '%-6s %-6s %-8s %-10s %-8s %-5s %s\n' node port running state component size committed
  for n in "${cluster_nodes[@]}"; do
    dir=$(cluster_node_dir "$n")
    if cluster_node_running "$n"; then
      printf '%-6s %-6s %-8s %-10s %-8s %-5s %s\n' "node$n" "$(cluster_port sql "$n")" yes \
        "$(cluster_node_status "$n" wsrep_local_state_comment)" \
        "$(cluster_node_status "$n" wsrep_cluster_status)" \
        "$(cluster_node_status "$n" wsrep_cluster_size)" \
        "$(cluster_node_status "$n" wsrep_last_committed)"
    else
      printf '%-6s %-6s %-8s\n' "node$n" "$(cluster_port sql "$n")" no
    fi
  done
  if [ -n "$(cluster_haproxy_pid)" ]; then
    echo "haproxy on 127.0.0.1:$(cluster_port haproxy):"
    cluster_haproxy_view | sed 's/^/  /'
  else
    echo "haproxy: not running"
  fi
}
