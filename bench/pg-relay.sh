#!/usr/bin/env bash
# The PostgreSQL relay side by side in one run, against a PostgreSQL 15 cluster started for the
# run and tuned so that direct is far above any relay (no statement logging, fsync off, the
# pgbench tables in shared buffers): pgbench -S in -M simple, -M extended and -M prepared at 1, 4
# and 16 clients, and a COPY ... TO STDOUT of about 1 GB (200 MB with --quick).
# Paths: direct; haproxy in TCP mode on one thread; the same with busy-polling (it spins instead
# of sleeping, the trade our network thread makes when it polls before sleeping); pgbouncer in
# session mode (which parses every message of both directions); our relay as the program runs it
# (bench_pgrelay) with capture off and on. Beside each relay's rate stands its CPU, user + system
# from /proc over the steady part of the run.
#
# The last line: capture_vs_busy_min and capture_vs_pgbouncer_min, the least ours-with-capture /
# reference rate over workloads and client counts; lost, transactions (one statement each) and
# copies run through the capturing relay minus the statements that reached its session registry;
# then capture_vs_haproxy_min and bulk_vs_haproxy. A full run takes about 14 minutes; --quick
# runs shorter, each path once per row.
set -euo pipefail
: "${BENCH_BIN:?run through ./bench/run pg-relay}"
: "${BENCH_ROOT:?run through ./bench/run pg-relay}"
quick=0
[ "${1:-}" = "--quick" ] && quick=1

work=""
# shellcheck source=bench/relay/lib.sh
source "$BENCH_ROOT/bench/relay/lib.sh"
trap relay_cleanup EXIT

if [ $quick -eq 1 ]; then
    seconds=3 copy_rows=200000
else
    seconds=5 copy_rows=1000000
fi
clients_list="1 4 16"
workloads="select/simple select/extended select/prepared"
paths=(direct haproxy busy pgbouncer off on)

export PGSSLMODE=disable PGCLIENTENCODING=UTF8 QT_QPA_PLATFORM=offscreen
work=$(mktemp -d)
chmod 711 "$work"
psql=$(find_program psql postgresql-client-15)
pgbench=$(find_program pgbench postgresql-15)
user=bench
db=bench
# The clients take the password from the environment: a command line is for every account to see.
PGPASSWORD=$(new_password)
export PGPASSWORD
pgport=$(relay_free_port)
relay_start_postgres "$pgport" "$user" "$PGPASSWORD" "$db"
if ! "$pgbench" -i -q -s 10 -h 127.0.0.1 -p "$pgport" -U "$user" "$db" >"$work/pgbench-init.log" 2>&1; then
    cat "$work/pgbench-init.log" >&2
    echo "pg-relay: pgbench -i failed" >&2
    exit 1
fi
# Warm: the tables and the index read into shared buffers, then a short run straight to the
# server.
relay_pg_admin -d "$db" -c "CREATE EXTENSION pg_prewarm" \
    -c "SELECT pg_prewarm(c) FROM unnest(ARRAY['pgbench_accounts', 'pgbench_accounts_pkey',
        'pgbench_branches', 'pgbench_tellers']) AS c"
"$pgbench" -n -S -c 4 -j 4 -T 2 -h 127.0.0.1 -p "$pgport" -U "$user" "$db" >/dev/null

# The plain haproxy runs throughout; the busy-polling haproxy spins even when idle, so it runs
# only during its own measurements, and so does our relay, fresh each time so that each capture
# is counted alone. pgbouncer too starts for each measurement: its pool would otherwise keep the
# server connections of the run before, whose backends are warm, while every other path starts
# its clients on new backends.
haproxy_port=$(relay_free_port)
relay_haproxy haproxy "$haproxy_port" "$pgport" 0
haproxy_pid=$relay_haproxy_pid
busy_port=$(relay_free_port)

# pgbouncer in session mode (see relay_pgbouncer).
bouncer_port=$(relay_free_port)
start_bouncer() {
    relay_pgbouncer "$bouncer_port" "$pgport" "$user" "$PGPASSWORD" "$db"
    path_pid=$relay_pgbouncer_pid
    path_port=$bouncer_port
}

relay_port=$(relay_free_port)
lost=0
path_port=
path_pid=
# Our relay runs until its control pipe closes, then prints how many statements starting with
# the --count prefix reached its session registry.
start_ours() { # on|off PREFIX
    local args=(--listen "$relay_port" --server "127.0.0.1:$pgport" --count "$2")
    [ "$1" = on ] && args+=(--capture)
    rm -f "$work/ctl"
    mkfifo "$work/ctl"
    "$BENCH_BIN/bench_pgrelay" "${args[@]}" <"$work/ctl" >"$work/ours.out" 2>"$work/ours.err" &
    path_pid=$!
    relay_pids+=("$path_pid")
    exec 4>"$work/ctl"
    if ! relay_wait_port "$relay_port"; then
        cat "$work/ours.err" >&2
        echo "pg-relay: our relay did not start" >&2
        exit 1
    fi
    path_port=$relay_port
}
start_path() { # PATH PREFIX
    case "$1" in
    direct) path_port=$pgport path_pid= ;;
    haproxy) path_port=$haproxy_port path_pid=$haproxy_pid ;;
    pgbouncer) start_bouncer ;;
    busy)
        relay_haproxy busy "$busy_port" "$pgport" 1
        path_port=$busy_port path_pid=$relay_haproxy_pid
        ;;
    off | on) start_ours "$1" "$2" ;;
    esac
}
# stop_path PATH EXECUTED: closing the control pipe stops our relay, which delivers what it has
# queued before counting. Never called in a command substitution: a nested subshell's copy of
# the pipe would keep it open.
stop_path() {
    case "$1" in
    busy | pgbouncer) relay_stop "$path_pid" ;;
    off | on)
        exec 4>&-
        if ! wait "$path_pid"; then
            cat "$work/ours.err" >&2
            echo "pg-relay: our relay failed" >&2
            exit 1
        fi
        relay_forget "$path_pid"
        if [ "$1" = on ]; then
            local counted
            counted=$(sed -n 's/.*counted=\([0-9]*\).*/\1/p' "$work/ours.out")
            lost=$((lost + $2 - ${counted:-0}))
        fi
        ;;
    esac
}

run_pgbench() { # WORKLOAD CLIENTS PATH
    local workload=$1 clients=$2 path=$3 m
    start_path "$path" "SELECT abalance"
    m=$(relay_measure ${path_pid:+--pid "$path_pid"} --kind pgbench --seconds "$seconds" -- \
        "$pgbench" -n -S -M "${workload#select/}" -c "$clients" -j "$clients" -T "$seconds" -P 1 \
        -h 127.0.0.1 -p "$path_port" -U "$user" "$db")
    relay_record "$workload" "$clients" "$path" "$m"
    stop_path "$path" "$executed"
}

# Paths alternate in mirrored order so that drift on a shared machine evens out: a full run
# measures each path three times per row (forward, backward, forward again) and keeps the run with
# the median rate, so that one run caught in a slump of the machine does not decide a row, while
# CPU per 1,000 statements is taken over all three; --quick measures each once, forward and
# backward on alternate rows.
forward=("${paths[@]}")
backward=(on off pgbouncer busy haproxy direct)
row=0
for workload in $workloads; do
    for clients in $clients_list; do
        if [ $quick -eq 1 ]; then
            if [ $((row % 2)) -eq 0 ]; then order=("${forward[@]}"); else order=("${backward[@]}"); fi
        else
            order=("${forward[@]}" "${backward[@]}" "${forward[@]}")
        fi
        row=$((row + 1))
        for path in "${order[@]}"; do
            run_pgbench "$workload" "$clients" "$path"
        done
    done
    relay_report table "$workload" tps clients "${paths[@]}"
    echo
done

# The bulk read: a COPY of copy_rows rows of 1,000 bytes to psql; once per path, which takes
# long enough to even out.
bulk="copy-$((copy_rows * 1001 / 1000000))MB"
for path in "${forward[@]}"; do
    start_path "$path" COPY
    m=$(relay_measure ${path_pid:+--pid "$path_pid"} --kind bytes -- \
        "$psql" -X -q -h 127.0.0.1 -p "$path_port" -U "$user" -d "$db" \
        -c "COPY (SELECT repeat('x', 1000) FROM generate_series(1, $copy_rows)) TO STDOUT")
    relay_record "$bulk" - "$path" "$m"
    stop_path "$path" "$executed"
done
relay_report table "$bulk" MB/s clients "${paths[@]}"
echo

figures=$(relay_report figures capture_vs_busy_min \
    capture_vs_pgbouncer_min)
more=$(relay_report figures capture_vs_haproxy_min \
    bulk_vs_haproxy)
echo "pg-relay: $figures lost=$lost $more"
