# shellcheck shell=bash
# Shared by bench/mysql-relay.sh and bench/pg-relay.sh (sourced, not run): a private database
# server started for the run and tuned so that it is far faster than any relay in front of it
# (no statement log, the tables in memory), the reference relays, and the measuring helpers.
#
# The caller sets `work` (a temporary directory, world-readable so that the postgres user can
# reach its own subdirectory) and calls relay_cleanup from its EXIT trap.

RELAY_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
PG_BIN=/usr/lib/postgresql/15/bin
# The system's interpreter: a version manager's shim found first in PATH can cost a second per
# start, and the helpers start once per measurement.
relay_python=/usr/bin/python3
[ -x "$relay_python" ] || relay_python=python3

relay_pids=()
relay_mariadb_pid=
relay_pg_data=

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

as_postgres() {
    if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

# relay_start_mariadb PORT USER PASSWORD: a MariaDB server in $work/mysql on the loopback PORT,
# with a user that may do anything from 127.0.0.1. No general or slow log, performance_schema
# off, a buffer pool that holds the benchmark's tables, room for many connections and prepared
# statements, and no TLS (a relay that captures must see plain traffic).
relay_start_mariadb() {
    local port="$1" user="$2" password="$3" d="$work/mysql"
    mkdir -p "$d/data"
    local as_user=()
    [ "$(id -u)" -eq 0 ] && as_user=(--user=root)
    if ! mariadb-install-db --no-defaults --datadir="$d/data" "${as_user[@]}" \
        --auth-root-authentication-method=normal --skip-test-db >"$d/install.log" 2>&1; then
        tail -n 20 "$d/install.log" >&2
        echo "mariadb-install-db failed" >&2
        return 1
    fi
    mariadbd --no-defaults --datadir="$d/data" "${as_user[@]}" \
        --port="$port" --bind-address=127.0.0.1 --socket="$d/mysql.sock" \
        --pid-file="$d/mysql.pid" --log-error="$d/mysql.err" \
        --general-log=0 --slow-query-log=0 --performance-schema=OFF --skip-log-bin \
        --skip-name-resolve --max-connections=1000 --thread-cache-size=512 \
        --max-prepared-stmt-count=1048576 --table-open-cache=4000 \
        --innodb-buffer-pool-size=512M --innodb-flush-log-at-trx-commit=0 \
        --innodb-doublewrite=0 --max-allowed-packet=64M </dev/null >/dev/null 2>&1 &
    relay_mariadb_pid=$!
    for _ in $(seq 1 120); do
        if mariadb-admin --no-defaults --socket="$d/mysql.sock" -uroot ping >/dev/null 2>&1; then
            mariadb --no-defaults --socket="$d/mysql.sock" -uroot <<SQL
CREATE USER '$user'@'127.0.0.1' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO '$user'@'127.0.0.1';
SQL
            return 0
        fi
        kill -0 "$relay_mariadb_pid" 2>/dev/null || break
        sleep 0.5
    done
    tail -n 20 "$d/mysql.err" >&2 || true
    echo "MariaDB did not come up" >&2
    return 1
}

# relay_start_postgres PORT: a PostgreSQL 15 cluster in $work/pg on the loopback PORT, trusting
# loopback connections, with no statement logging, fsync off and shared buffers that hold the
# pgbench tables. initdb and the server run as the postgres user.
relay_start_postgres() {
    local port="$1" d="$work/pg"
    mkdir -p "$d"
    [ "$(id -u)" -eq 0 ] && chown postgres:postgres "$d"
    relay_pg_data="$d/data"
    if ! as_postgres "$PG_BIN/initdb" -D "$d/data" -E UTF8 --locale=C.UTF-8 -U postgres \
        --auth-local=trust --auth-host=trust >"$d/initdb.log" 2>&1; then
        tail -n 20 "$d/initdb.log" >&2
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
    cat >"$d/data/pg_hba.conf" <<HBA
local all all trust
host all all 127.0.0.1/32 trust
HBA
    if ! as_postgres "$PG_BIN/pg_ctl" -D "$d/data" -l "$d/postgres.log" -w -t 60 start >/dev/null; then
        tail -n 20 "$d/postgres.log" >&2 || true
        echo "PostgreSQL did not come up" >&2
        return 1
    fi
}

# relay_haproxy NAME PORT SERVER_PORT BUSY(0|1): haproxy in TCP mode on one thread, optionally
# with busy-polling (it spins instead of sleeping in its poller, as our network thread polls
# before it sleeps). Sets relay_haproxy_pid.
relay_haproxy() {
    local name="$1" port="$2" server_port="$3" busy="$4" extra=""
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
    haproxy -db -f "$work/$name.cfg" >"$work/$name.log" 2>&1 &
    relay_haproxy_pid=$!
    relay_pids+=("$relay_haproxy_pid")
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
