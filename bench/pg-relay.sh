#!/usr/bin/env bash
# The PostgreSQL relay against two references, side by side in one run: pgbench -S in -M simple
# and -M prepared at 1 and 4 clients, and a COPY ... TO STDOUT of about 1 GB (200 MB with
# --quick), each straight to the server, through haproxy in TCP mode with one thread, through
# pgbouncer in session mode (which parses every message), and through our relay with capture off
# and on. With capture on, every statement must reach the session registry.
# Summary: the worst capture-on / reference ratio over all workloads for each reference (goal:
# at least 1.0), the bulk ratio against haproxy, and the statements lost (goal: 0).
set -euo pipefail
: "${BENCH_BIN:?run through ./bench/run pg-relay}"
quick=0
[ "${1:-}" = "--quick" ] && quick=1

db=bench_pgrelay
work=""
pids=()
servers_started=0
cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if [ -n "${TEST_PG_PORT:-}" ]; then
        psql -X -q -h "$TEST_PG_HOST" -p "$TEST_PG_PORT" -U "$TEST_PG_USER" -d "$TEST_PG_DB" \
            -c "DROP DATABASE IF EXISTS $db WITH (FORCE)" >/dev/null 2>&1 || true
    fi
    [ -z "$work" ] || rm -rf "$work"
    if [ $servers_started -eq 1 ]; then "$BENCH_ROOT/scripts/test-servers" stop; fi
}
trap cleanup EXIT

# The test servers that run are used as they are; when none run, they are started here and
# stopped at the end.
if ! "$BENCH_ROOT/scripts/test-servers" status; then
    servers_started=1
    "$BENCH_ROOT/scripts/test-servers" start >/dev/null
fi
set -a
# shellcheck disable=SC1090
source <("$BENCH_ROOT/scripts/test-servers" env)
set +a
export PGPASSWORD="$TEST_PG_PASSWORD" PGSSLMODE=disable PGCLIENTENCODING=UTF8
export QT_QPA_PLATFORM=offscreen

# The copy is bound by the client, which every path shares, so its paths differ by little more
# than the machine's noise: it takes more rounds, which cost seconds.
if [ $quick -eq 1 ]; then
    tx=4000 rounds=1 copy_rounds=1 copy_rows=200000
else
    tx=20000 rounds=3 copy_rounds=7 copy_rows=1000000
fi
work=$(mktemp -d)
chmod 755 "$work"

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_port() {
    local i
    for i in $(seq 1 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.1
    done
    echo "nothing listens on $1" >&2
    return 1
}

psql -X -q -h "$TEST_PG_HOST" -p "$TEST_PG_PORT" -U "$TEST_PG_USER" -d "$TEST_PG_DB" \
    -c "DROP DATABASE IF EXISTS $db WITH (FORCE)" -c "CREATE DATABASE $db" >/dev/null
pgbench -i -q -s 10 -h "$TEST_PG_HOST" -p "$TEST_PG_PORT" -U "$TEST_PG_USER" "$db" >/dev/null 2>&1

# haproxy: plain TCP, one thread.
haproxy_port=$(free_port)
cat >"$work/haproxy.cfg" <<CFG
global
    nbthread 1
    maxconn 2000
defaults
    mode tcp
    timeout connect 10s
    timeout client 1h
    timeout server 1h
listen pg
    bind 127.0.0.1:$haproxy_port
    server db $TEST_PG_HOST:$TEST_PG_PORT
CFG
haproxy -f "$work/haproxy.cfg" -db >/dev/null 2>&1 &
pids+=($!)

# pgbouncer: session pooling; it reads every message of both directions.
bouncer_port=$(free_port)
cat >"$work/pgbouncer.ini" <<CFG
[databases]
$db = host=$TEST_PG_HOST port=$TEST_PG_PORT dbname=$db
[pgbouncer]
listen_addr = 127.0.0.1
listen_port = $bouncer_port
unix_socket_dir =
auth_type = scram-sha-256
auth_file = $work/users.txt
pool_mode = session
max_client_conn = 200
default_pool_size = 20
client_tls_sslmode = disable
server_tls_sslmode = disable
logfile = $work/pgbouncer.log
CFG
printf '"%s" "%s"\n' "$TEST_PG_USER" "$TEST_PG_PASSWORD" >"$work/users.txt"
chown postgres "$work/pgbouncer.ini" "$work/users.txt" 2>/dev/null || true
chown postgres "$work" 2>/dev/null || true
if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- pgbouncer -q "$work/pgbouncer.ini" &
else
    pgbouncer -q "$work/pgbouncer.ini" &
fi
pids+=($!)
wait_port "$haproxy_port"
wait_port "$bouncer_port"

# Our relay, fresh per measurement so that each one's captured statements are counted alone.
relay_port=$(free_port)
relay_pid=
start_relay() { # capture(0|1) prefix
    local args=(--listen "$relay_port" --server "$TEST_PG_HOST:$TEST_PG_PORT" --count "$2")
    [ "$1" = 1 ] && args+=(--capture)
    rm -f "$work/ctl"
    mkfifo "$work/ctl"
    "$BENCH_BIN/bench_pgrelay" "${args[@]}" <"$work/ctl" >"$work/relay.out" 2>"$work/relay.err" &
    relay_pid=$!
    exec 4>"$work/ctl"
    wait_port "$relay_port"
}
# Sets `counted` to the number of statements the relay counted. Called directly, never in a
# command substitution: closing the control pipe in a nested subshell would leave this shell's
# copy open, and the relay would never see the end of its input.
stop_relay() {
    exec 4>&-
    wait "$relay_pid"
    counted=$(sed -n 's/.*counted=\([0-9]*\).*/\1/p' "$work/relay.out")
}

port_of() {
    case "$1" in
    direct) echo "$TEST_PG_PORT" ;;
    haproxy) echo "$haproxy_port" ;;
    pgbouncer) echo "$bouncer_port" ;;
    off | on) echo "$relay_port" ;;
    esac
}

# run_once PATH KIND -> a rate (tps for pgbench, MB/s for the copy). Runs in a subshell: the
# statements lost with capture on are appended to a file.
: >"$work/lost"
run_once() {
    local path="$1" kind="$2" port rate expected counted
    port=$(port_of "$path")
    local prefix="SELECT abalance"
    [ "$kind" = copy ] && prefix="COPY"
    case "$path" in
    off) start_relay 0 "$prefix" ;;
    on) start_relay 1 "$prefix" ;;
    esac
    if [ "$kind" = copy ]; then
        local t0 t1 bytes
        t0=$(date +%s.%N)
        bytes=$(psql -X -q -h 127.0.0.1 -p "$port" -U "$TEST_PG_USER" -d "$db" \
            -c "COPY (SELECT repeat('x', 1000) FROM generate_series(1, $copy_rows)) TO STDOUT" | wc -c)
        t1=$(date +%s.%N)
        rate=$(awk -v b="$bytes" -v a="$t0" -v z="$t1" 'BEGIN { printf "%.1f", b / 1048576 / (z - a) }')
        expected=1
    else
        local mode="${kind%-*}" clients="${kind#*-c}" out
        out=$(pgbench -n -S -M "$mode" -c "$clients" -j "$clients" -t "$tx" \
            -h 127.0.0.1 -p "$port" -U "$TEST_PG_USER" "$db" 2>&1)
        rate=$(sed -n 's/^tps = \([0-9.]*\) (without initial connection time)/\1/p' <<<"$out")
        expected=$(sed -n 's/^number of transactions actually processed: \([0-9]*\).*/\1/p' <<<"$out")
        if [ -z "$rate" ]; then
            echo "pgbench through $path failed: $out" >&2
            exit 1
        fi
    fi
    case "$path" in
    off) stop_relay ;;
    on)
        stop_relay
        echo $((expected - ${counted:-0})) >>"$work/lost"
        ;;
    esac
    echo "$rate"
}

paths=(direct haproxy pgbouncer off on)
workloads=(simple-c1 simple-c4 prepared-c1 prepared-c4 copy)
declare -A best
for kind in "${workloads[@]}"; do
    n=$rounds
    [ "$kind" = copy ] && n=$copy_rounds
    for round in $(seq 1 "$n"); do
        # Every other round runs the paths in reverse, so that none always comes first or last.
        order=("${paths[@]}")
        [ $((round % 2)) -eq 0 ] && order=(on off pgbouncer haproxy direct)
        for path in "${order[@]}"; do
            rate=$(run_once "$path" "$kind")
            if [ -z "${best[$kind/$path]:-}" ] || awk -v a="$rate" -v b="${best[$kind/$path]}" 'BEGIN { exit !(a > b) }'; then
                best[$kind/$path]=$rate
            fi
        done
    done
    line="$kind:"
    for path in "${paths[@]}"; do line="$line $path=${best[$kind/$path]}"; done
    unit="tps"
    [ "$kind" = copy ] && unit="MB/s"
    echo "$line ($unit, best of $n)"
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
min_haproxy=
min_bouncer=
for kind in "${workloads[@]}"; do
    rh=$(ratio "${best[$kind/on]}" "${best[$kind/haproxy]}")
    rb=$(ratio "${best[$kind/on]}" "${best[$kind/pgbouncer]}")
    echo "$kind: capture_vs_haproxy=$rh capture_vs_pgbouncer=$rb off_vs_haproxy=$(ratio "${best[$kind/off]}" "${best[$kind/haproxy]}")"
    if [ -z "$min_haproxy" ] || awk -v a="$rh" -v b="$min_haproxy" 'BEGIN { exit !(a < b) }'; then min_haproxy=$rh; fi
    if [ -z "$min_bouncer" ] || awk -v a="$rb" -v b="$min_bouncer" 'BEGIN { exit !(a < b) }'; then min_bouncer=$rb; fi
done
lost=$(awk '{ n += $1 } END { print n + 0 }' "$work/lost")
bulk=$(ratio "${best[copy/on]}" "${best[copy/haproxy]}")
echo "pg-relay: capture_vs_haproxy_min=$min_haproxy capture_vs_pgbouncer_min=$min_bouncer bulk_vs_haproxy=$bulk lost=$lost"
