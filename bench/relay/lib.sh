# shellcheck shell=bash
# Shared by bench/mysql-relay.sh and bench/pg-relay.sh (sourced, not run): a private database
# server started for the run and tuned so that it is far faster than any relay in front of it
# (no statement log, the tables in memory), the reference relays, and the measuring helpers.
#
# The servers keep every other local account out as the test servers do (scripts/serverlib.sh):
# each account has a password made for the run, the clients take it from the environment
# (MYSQL_PWD, PGPASSWORD) or from a file only its owner reads, and root's servers run as the
# accounts of their packages. Programs are found as scripts/test-servers finds them.
#
# The caller sets `work` (a temporary directory that others may enter but not read, so that the
# servers' accounts reach their own subfolders) and calls relay_cleanup from its EXIT trap.

RELAY_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=scripts/serverlib.sh
source "$RELAY_DIR/../../scripts/serverlib.sh"
# The system's interpreter: a version manager's shim found first in PATH can cost a second per
# start, and the helpers start once per measurement.
relay_python=/usr/bin/python3
[ -x "$relay_python" ] || relay_python=python3

relay_pids=()
relay_mariadb_pid=
relay_pg_data=
relay_pg_port=
relay_pg_root_password=

relay_free_port() {
    "$relay_python" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# relay_wait_port PORT: waits (up to 10 s) until something accepts on the loopback PORT.
relay_wait_port() {
    for _ in $(seq 1 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.1
    done
    echo "nothing listens on $1" >&2
    return 1
}

# relay_start_mariadb PORT USER PASSWORD DATABASE: a MariaDB server in $work/mysql on the loopback
# PORT, where USER may log in from 127.0.0.1 with PASSWORD and do anything with DATABASE (and
# nothing else); root only on the server's socket, with a password of the run's own. No general or
# slow log, performance_schema off, a buffer pool that holds the benchmark's tables, room for many
# connections and prepared statements, and no TLS (a relay that captures must see plain traffic).
relay_start_mariadb() {
    local port="$1" user="$2" password="$3" database="$4" d="$work/mysql"
    local install_db mariadbd admin
    install_db="$(find_program mariadb-install-db mariadb-server)" || return 1
    mariadbd="$(find_program mariadbd mariadb-server)" || return 1
    admin="$(find_program mariadb-admin mariadb-client)" || return 1
    make_server_folder "$d" mariadb
    make_server_folder "$d/files" mariadb
    local as_user=()
    [ "$(id -u)" -eq 0 ] && as_user=(--user="$(server_account mariadb)")
    local root_password
    root_password="$(new_password)"
    {
        mariadb_accounts_sql "$root_password"
        cat <<SQL
CREATE USER '$user'@'127.0.0.1' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON \`$database\`.* TO '$user'@'127.0.0.1';
SQL
    } >"$work/mysql-accounts.sql"
    local installed=0
    "$install_db" --no-defaults --datadir="$d/data" "${as_user[@]}" \
        --auth-root-authentication-method=normal --skip-test-db \
        --extra-file="$work/mysql-accounts.sql" >"$work/mysql-install.log" 2>&1 && installed=1
    rm -f "$work/mysql-accounts.sql"
    if [ $installed -eq 0 ]; then
        tail -n 20 "$work/mysql-install.log" >&2
        echo "mariadb-install-db failed" >&2
        return 1
    fi
    mariadb_client_file "$work/mysql-root.cnf" "$root_password" "$d/mysql.sock"
    "$mariadbd" --no-defaults --datadir="$d/data" "${as_user[@]}" \
        --port="$port" --bind-address=127.0.0.1 --socket="$d/mysql.sock" \
        --pid-file="$d/mysql.pid" --log-error="$d/mysql.err" --secure-file-priv="$d/files" \
        --general-log=0 --slow-query-log=0 --performance-schema=OFF --skip-log-bin \
        --skip-name-resolve --max-connections=1000 --thread-cache-size=512 \
        --max-prepared-stmt-count=1048576 --table-open-cache=4000 \
        --innodb-buffer-pool-size=512M --innodb-flush-log-at-trx-commit=0 \
        --innodb-doublewrite=0 --max-allowed-packet=64M </dev/null >"$work/mysql.out" 2>&1 &
    relay_mariadb_pid=$!
    for _ in $(seq 1 120); do
        "$admin" --defaults-file="$work/mysql-root.cnf" ping >/dev/null 2>&1 && return 0
        kill -0 "$relay_mariadb_pid" 2>/dev/null || break
        sleep 0.5
    done
    tail -n 10 "$work/mysql.out" >&2 || true
    tail -n 20 "$d/mysql.err" >&2 || true
    echo "MariaDB did not come up" >&2
    return 1
}

# relay_start_postgres PORT USER PASSWORD DATABASE: a PostgreSQL 15 cluster in $work/pg on the
# loopback PORT, where USER logs in with PASSWORD and owns DATABASE; the superuser postgres has a
# password of the run's own (relay_pg_admin works as it). No statement logging, fsync off and
# shared buffers that hold the pgbench tables. initdb and the server run as the postgres user.
relay_start_postgres() {
    local port="$1" user="$2" password="$3" database="$4" d="$work/pg"
    INITDB="$(find_program initdb postgresql-15 "$PG_BIN")" || return 1
    local pg_ctl
    pg_ctl="$(find_program pg_ctl postgresql-15 "$PG_BIN")" || return 1
    make_server_folder "$d" postgres
    relay_pg_data="$d/data"
    relay_pg_port="$port"
    relay_pg_root_password="$(new_password)"
    if ! postgres_init "$d" "$relay_pg_root_password" "$work/initdb.log"; then
        tail -n 20 "$work/initdb.log" >&2
        relay_pg_data=
        echo "initdb failed" >&2
        return 1
    fi
    cat >>"$d/data/postgresql.conf" <<CONF
port = $port
listen_addresses = '127.0.0.1'
unix_socket_directories = '$d'
max_connections = 300
shared_buffers = 512MB
ssl = off
logging_collector = off
log_statement = 'none'
log_min_duration_statement = -1
log_connections = off
log_disconnections = off
fsync = off
synchronous_commit = off
full_page_writes = off
CONF
    if ! as_postgres "$pg_ctl" -D "$d/data" -l "$d/postgres.log" -w -t 60 start >/dev/null; then
        tail -n 20 "$d/postgres.log" >&2 || true
        echo "PostgreSQL did not come up" >&2
        return 1
    fi
    relay_pg_admin -d postgres <<SQL
CREATE ROLE "$user" LOGIN PASSWORD '$password';
CREATE DATABASE "$database" OWNER "$user";
SQL
}

# relay_pg_admin PSQL_ARGS...: psql as the superuser postgres on the socket of relay_start_postgres'
# cluster, stopping at the first error.
relay_pg_admin() {
    local psql
    psql="$(find_program psql postgresql-client-15 "$PG_BIN")" || return 1
    PGPASSWORD="$relay_pg_root_password" "$psql" -X -q -v ON_ERROR_STOP=1 -h "$work/pg" \
        -p "$relay_pg_port" -U postgres "$@" >/dev/null
}

# relay_haproxy NAME PORT SERVER_PORT BUSY(0|1): haproxy in TCP mode on one thread, optionally
# with busy-polling (it spins instead of sleeping in its poller, as our network thread polls
# before it sleeps). Sets relay_haproxy_pid.
relay_haproxy() {
    local name="$1" port="$2" server_port="$3" busy="$4" extra="" haproxy
    haproxy="$(find_program haproxy haproxy)" || return 1
    [ "$busy" = 1 ] && extra="    busy-polling"
    cat >"$work/$name.cfg" <<EOF
global
    nbthread 1
    maxconn 4000
$extra
defaults
    mode tcp
    timeout connect 10s
    timeout client 1h
    timeout server 1h
listen relay
    bind 127.0.0.1:$port
    server db 127.0.0.1:$server_port
EOF
    "$haproxy" -db -f "$work/$name.cfg" >"$work/$name.log" 2>&1 &
    relay_haproxy_pid=$!
    relay_pids+=("$relay_haproxy_pid")
    relay_wait_port "$port"
}

# relay_pgbouncer PORT SERVER_PORT USER PASSWORD DATABASE: pgbouncer on the loopback PORT in
# session mode, with a pool for every client, in front of DATABASE on the loopback SERVER_PORT. It
# logs the clients in as USER with PASSWORD, which its user list holds for logging in to the
# server too, in a folder that only pgbouncer's account may enter; it will not run as root, and
# runs as postgres then. Sets relay_pgbouncer_pid.
relay_pgbouncer() {
    local port="$1" server_port="$2" user="$3" password="$4" database="$5" d="$work/pgbouncer"
    local pgbouncer
    pgbouncer="$(find_program pgbouncer pgbouncer)" || return 1
    [ -d "$d" ] || make_server_folder "$d" postgres
    (
        umask 077
        cat >"$d/pgbouncer.ini" <<CFG
[databases]
$database = host=127.0.0.1 port=$server_port dbname=$database
[pgbouncer]
listen_addr = 127.0.0.1
listen_port = $port
unix_socket_dir =
auth_type = scram-sha-256
auth_file = $d/users.txt
pool_mode = session
max_client_conn = 500
default_pool_size = 200
max_db_connections = 0
log_connections = 0
log_disconnections = 0
client_tls_sslmode = disable
server_tls_sslmode = disable
CFG
        printf '"%s" "%s"\n' "$user" "$password" >"$d/users.txt"
    )
    local as_account=()
    if [ "$(id -u)" -eq 0 ]; then
        chown postgres: "$d/pgbouncer.ini" "$d/users.txt"
        as_account=(setpriv --reuid=postgres --regid=postgres --init-groups)
    fi
    "${as_account[@]}" "$pgbouncer" -q "$d/pgbouncer.ini" >>"$work/pgbouncer.log" 2>&1 &
    relay_pgbouncer_pid=$!
    relay_pids+=("$relay_pgbouncer_pid")
    relay_wait_port "$port"
}

# relay_forget PID: a process started here has ended and been waited for; cleanup leaves it.
relay_forget() {
    local p kept=()
    for p in "${relay_pids[@]}"; do [ "$p" = "$1" ] || kept+=("$p"); done
    relay_pids=("${kept[@]}")
}

# relay_stop PID: stops one process started here, waits for it and forgets it.
relay_stop() {
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
    relay_forget "$1"
}

relay_cleanup() {
    local p
    for p in "${relay_pids[@]}"; do kill "$p" 2>/dev/null || true; done
    if [ -n "$relay_mariadb_pid" ] && kill "$relay_mariadb_pid" 2>/dev/null; then
        for _ in $(seq 1 60); do
            kill -0 "$relay_mariadb_pid" 2>/dev/null || break
            sleep 0.5
        done
        kill -9 "$relay_mariadb_pid" 2>/dev/null || true
    fi
    if [ -n "$relay_pg_data" ] && [ -f "$relay_pg_data/postmaster.pid" ]; then
        as_postgres "$PG_BIN/pg_ctl" -D "$relay_pg_data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    wait 2>/dev/null || true
    [ -z "$work" ] || rm -rf "$work"
}

# relay_measure [--pid PID] --kind sysbench|pgbench|bytes --seconds T -- COMMAND...: runs one
# measurement; prints "rate=R cores=C thread=C executed=N" (see measure.py).
relay_measure() {
    "$relay_python" "$RELAY_DIR/measure.py" "$@"
}

# relay_field KEY MEASUREMENT: the value of the field KEY=VALUE in relay_measure's MEASUREMENT;
# fails, saying so, when there is no such field.
relay_field() {
    local value
    value=$(awk -v key="$1" '{
        for (i = 1; i <= NF; ++i)
            if (index($i, key "=") == 1) { print substr($i, length(key) + 2); found = 1; exit }
    } END { exit !found }' <<<"$2") || {
        echo "no $1= in the measurement: $2" >&2
        return 1
    }
    printf '%s\n' "$value"
}

# relay_record WORKLOAD THREADS PATH MEASUREMENT: appends relay_measure's MEASUREMENT to
# $work/results as report.py reads it; sets `executed` to what the client counted.
relay_record() {
    local rate cores thread
    rate=$(relay_field rate "$4")
    cores=$(relay_field cores "$4")
    thread=$(relay_field thread "$4")
    # shellcheck disable=SC2034 # read by the caller
    executed=$(relay_field executed "$4")
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$rate" "$cores" "$thread" >>"$work/results"
}

# relay_report table|figures ARGS...: tables and summary figures from $work/results (report.py).
relay_report() {
    local what=$1
    shift
    "$relay_python" "$RELAY_DIR/report.py" "$what" "$work/results" "$@"
}
