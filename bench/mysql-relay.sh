#!/usr/bin/env bash
# The MySQL relay path side by side in one run, against a MariaDB server started for the run and
# tuned so that direct is far above any relay (no statement log, performance_schema off, the
# tables in its buffer pool): sysbench oltp_point_select with prepared statements and with the
# text protocol, and oltp_read_only, at 1, 4, 16 and 64 threads, and a bulk read of about 1 GB.
# Paths: direct; haproxy in TCP mode on one thread (the reference relay); the same with
# busy-polling (it spins instead of sleeping, the trade our network thread makes when it polls
# before sleeping); our proxy (capture-harness) with capture off and on. Beside each relay's rate
# stands its CPU, user + system from /proc over the steady part of the run.
#
# The last line: capture_vs_busy_min and capture_vs_haproxy_min, the least ours-with-capture /
# reference rate over workloads and thread counts; cpu_per_kq_vs_haproxy, the most
# ours-with-capture / haproxy CPU seconds per 1,000 statements over the same; lost, statements
# sysbench and the bulk read executed through the capturing proxy minus the records it wrote;
# then cpu_per_kq_vs_busy (the same against the busy-polling haproxy, which makes the trade our
# network thread makes), relay_vs_haproxy_min (capture off), bulk_vs_haproxy and added_latency_us
# (what capture adds to a text point select at one thread). A full run takes about 14 minutes;
# --quick runs shorter, each path once per row, and reads about 256 MB.
set -euo pipefail
: "${BENCH_BIN:?run through ./bench/run mysql-relay}"
: "${BENCH_ROOT:?run through ./bench/run mysql-relay}"
quick=0
[ "${1:-}" = "--quick" ] && quick=1

work=""
# shellcheck source=bench/relay/lib.sh
source "$BENCH_ROOT/bench/relay/lib.sh"
trap relay_cleanup EXIT

if [ $quick -eq 1 ]; then
    seconds=3 bulk_rows=262144
else
    seconds=4 bulk_rows=1048576
fi
threads_list="1 4 16 64"
workloads="point_select/ps point_select/text read_only"
paths=(direct haproxy busy off on)

work=$(mktemp -d)
chmod 711 "$work"
mariadb=$(find_program mariadb mariadb-client)
sysbench=$(find_program sysbench sysbench)
user=bench
db=sbtest
# The clients take the password from the environment: a command line is for every account to see.
MYSQL_PWD=$(new_password)
export MYSQL_PWD
dbport=$(relay_free_port)
relay_start_mariadb "$dbport" "$user" "$MYSQL_PWD" "$db"

client=("$mariadb" --no-defaults --skip-ssl -h127.0.0.1 -u"$user")
"${client[@]}" -P"$dbport" -e "CREATE DATABASE $db"
sb_common=(--mysql-host=127.0.0.1 --mysql-user="$user" --mysql-db="$db" --tables=4
    --table-size=10000)
"$sysbench" oltp_read_only "${sb_common[@]}" --mysql-port="$dbport" --threads=4 prepare >/dev/null
# Warm: every row read once, then a short run straight to the server.
for t in 1 2 3 4; do
    "${client[@]}" -P"$dbport" -N -B -e "SELECT COUNT(*), SUM(LENGTH(c)) FROM $db.sbtest$t" >/dev/null
done
"$sysbench" oltp_read_only "${sb_common[@]}" --mysql-port="$dbport" --threads=4 --time=2 run >/dev/null

# The plain haproxy runs throughout; the busy-polling one spins even when idle, so it runs only
# during its own measurements, and so does our proxy, fresh each time so that each capture is
# counted alone.
haproxy_port=$(relay_free_port)
relay_haproxy haproxy "$haproxy_port" "$dbport" 0
haproxy_pid=$relay_haproxy_pid
busy_port=$(relay_free_port)

lost=0
path_port=
path_pid=
start_path() {
    case "$1" in
    direct) path_port=$dbport path_pid= ;;
    haproxy) path_port=$haproxy_port path_pid=$haproxy_pid ;;
    busy)
        relay_haproxy busy "$busy_port" "$dbport" 1
        path_port=$busy_port path_pid=$relay_haproxy_pid
        ;;
    off | on)
        local args=(--engine mariadb --server-host 127.0.0.1 --server-port "$dbport"
            --listen-port 0 --capture "$1")
        [ "$1" = on ] && args+=(--records "$work/records.jsonl")
        : >"$work/ours.out"
        "$BENCH_BIN/capture-harness" "${args[@]}" >"$work/ours.out" 2>"$work/ours.err" &
        path_pid=$!
        relay_pids+=("$path_pid")
        for _ in $(seq 1 100); do
            grep -q '^listening' "$work/ours.out" && break
            kill -0 "$path_pid" 2>/dev/null || break
            sleep 0.1
        done
        path_port=$(awk '/^listening/ {print $2}' "$work/ours.out")
        if [ -z "$path_port" ]; then
            cat "$work/ours.err" >&2
            echo "mysql-relay: our proxy did not start" >&2
            exit 1
        fi
        ;;
    esac
}
# stop_path PATH EXECUTED: with capture on, the proxy writes the last records of the closing
# connections as it stops; its statement records (session lines carry "event") are counted
# against what the client executed.
stop_path() {
    case "$1" in
    busy | off) relay_stop "$path_pid" ;;
    on)
        relay_stop "$path_pid"
        local records
        records=$(grep -vc '"event":' "$work/records.jsonl" || true)
        lost=$((lost + $2 - records))
        rm -f "$work/records.jsonl"
        ;;
    esac
}

run_sysbench() { # WORKLOAD THREADS PATH
    local workload=$1 threads=$2 path=$3 test mode m
    case "$workload" in
    point_select/ps) test=oltp_point_select mode=auto ;;
    point_select/text) test=oltp_point_select mode=disable ;;
    read_only) test=oltp_read_only mode=auto ;;
    esac
    start_path "$path"
    m=$(relay_measure ${path_pid:+--pid "$path_pid"} --kind sysbench --seconds "$seconds" -- \
        stdbuf -oL "$sysbench" "$test" "${sb_common[@]}" --mysql-port="$path_port" \
        --db-ps-mode="$mode" --threads="$threads" --time="$seconds" --report-interval=1 run)
    relay_record "$workload" "$threads" "$path" "$m"
    stop_path "$path" "$executed"
}

# Paths alternate in mirrored order so that drift on a shared machine evens out: a full run
# measures each path three times per row (forward, backward, forward again) and keeps the run with
# the median rate, so that one run caught in a slump of the machine does not decide a row, while
# CPU per 1,000 statements is taken over all three; --quick measures each once, forward and
# backward on alternate rows.
forward=("${paths[@]}")
backward=(on off busy haproxy direct)
row=0
for workload in $workloads; do
    for threads in $threads_list; do
        if [ $quick -eq 1 ]; then
            if [ $((row % 2)) -eq 0 ]; then order=("${forward[@]}"); else order=("${backward[@]}"); fi
        else
            order=("${forward[@]}" "${backward[@]}" "${forward[@]}")
        fi
        row=$((row + 1))
        for path in "${order[@]}"; do
            run_sysbench "$workload" "$threads" "$path"
        done
    done
    relay_report table "$workload" queries/s threads "${paths[@]}"
    echo
done

# The bulk read: one statement whose result is bulk_rows rows of 1 KiB, read by the command-line
# client without caching; once per path, which takes long enough to even out.
for path in "${forward[@]}"; do
    start_path "$path"
    m=$(relay_measure ${path_pid:+--pid "$path_pid"} --kind bytes -- \
        "${client[@]}" -P"$path_port" -q -N -B "$db" \
        -e "SELECT REPEAT('x', 1024) FROM seq_1_to_$bulk_rows")
    relay_record "bulk-$((bulk_rows * 1025 / 1000000))MB" - "$path" "$m"
    stop_path "$path" "$executed"
done
relay_report table "bulk-$((bulk_rows * 1025 / 1000000))MB" \
    MB/s threads "${paths[@]}"
echo

figures=$(relay_report figures capture_vs_busy_min \
    capture_vs_haproxy_min cpu_per_kq_vs_haproxy)
more=$(relay_report figures cpu_per_kq_vs_busy relay_vs_haproxy_min \
    bulk_vs_haproxy added_latency_us=point_select/text)
echo "mysql-relay: $figures lost=$lost $more"
