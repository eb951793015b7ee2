#!/usr/bin/env bash
# The MySQL relay path against the test MariaDB server, side by side in one run: sysbench
# oltp_point_select and oltp_read_only at 1, 4, 16 and 64 threads and a bulk read of about 1 GB,
# each direct, through haproxy in TCP mode with one thread (the reference relay), and through our
# proxy (capture-harness) with capture off and on.
#
# Summary: throughput ratios against haproxy (the minimum over the sysbench workloads for the
# relay and for capture, and capture's bulk ratio), the latency capture adds to a single-thread
# point select, and lost = statements sysbench executed through the capturing proxy minus the
# records the proxy wrote. --quick runs shorter and reads about 256 MB.
set -euo pipefail
: "${BENCH_BIN:?run through ./bench/run mysql-relay}"
quick=0
[ "${1:-}" = "--quick" ] && quick=1

work=""
pids=()
servers_started=0
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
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
host=127.0.0.1
dbport=$TEST_MYSQL_PORT
user=$TEST_MYSQL_USER
password=$TEST_MYSQL_PASSWORD
db=tessivo_bench_relay

# Each path runs twice per workload, in mirrored order (direct haproxy relay capture, then
# capture relay haproxy direct), and the two runs are averaged: a shared machine drifts.
if [ $quick -eq 1 ]; then
    seconds=2
    bulk_rows=262144
else
    seconds=5
    bulk_rows=1048576
fi
threads_list="1 4 16 64"

work=$(mktemp -d)

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

sql() {
    mariadb --skip-ssl -h"$host" -P"$dbport" -u"$user" -p"$password" -N -B -e "$1"
}

# Tables for sysbench, made directly on the server.
sql "DROP DATABASE IF EXISTS $db; CREATE DATABASE $db"
sb_common=(--mysql-host="$host" --mysql-user="$user" --mysql-password="$password" --mysql-db="$db"
    --tables=4 --table-size=10000)
sysbench oltp_read_only "${sb_common[@]}" --mysql-port="$dbport" --threads=4 prepare >/dev/null

# The reference: haproxy in TCP mode on one thread.
haproxy_port=$(free_port)
cat >"$work/haproxy.cfg" <<EOF
global
    nbthread 1
    maxconn 4000
defaults
    mode tcp
    timeout connect 10s
    timeout client 1h
    timeout server 1h
listen mysql
    bind 127.0.0.1:$haproxy_port
    server db $host:$dbport
EOF
haproxy -db -f "$work/haproxy.cfg" >"$work/haproxy.log" 2>&1 &
pids+=($!)

# Our proxy, once relaying only and once capturing.
"$BENCH_BIN/capture-harness" --engine mariadb --server-host "$host" --server-port "$dbport" \
    --listen-port 0 --capture off >"$work/relay.out" 2>"$work/harness-off.err" &
pids+=($!)
"$BENCH_BIN/capture-harness" --engine mariadb --server-host "$host" --server-port "$dbport" \
    --listen-port 0 --capture on --records "$work/records.jsonl" >"$work/capture.out" \
    2>"$work/harness-on.err" &
capture_pid=$!
pids+=($capture_pid)
for f in "$work/relay.out" "$work/capture.out"; do
    for _ in $(seq 100); do
        grep -q '^listening' "$f" 2>/dev/null && break
        sleep 0.1
    done
done
relay_port=$(awk '/^listening/ {print $2}' "$work/relay.out")
capture_port=$(awk '/^listening/ {print $2}' "$work/capture.out")
for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$haproxy_port") 2>/dev/null && break
    sleep 0.1
done
if [ -z "$relay_port" ] || [ -z "$capture_port" ] || ! kill -0 "${pids[0]}" 2>/dev/null; then
    cat "$work"/*.err "$work/haproxy.log" >&2
    echo "mysql-relay: could not start the relays" >&2
    exit 1
fi

declare -A port=([direct]=$dbport [haproxy]=$haproxy_port [relay]=$relay_port [capture]=$capture_port)
paths="direct haproxy relay capture"
executed_through_capture=0
declare -A qps lat

run_sysbench() {
    local workload=$1 threads=$2 path=$3 out q total ignored avg
    out=$(sysbench "$workload" "${sb_common[@]}" --mysql-port="${port[$path]}" \
        --threads="$threads" --time="$seconds" --report-interval=0 run)
    q=$(sed -n 's/^ *queries: *[0-9]* *(\([0-9.]*\) per sec.)/\1/p' <<<"$out")
    total=$(sed -n 's/^ *total: *\([0-9]*\)$/\1/p' <<<"$out" | head -n1)
    ignored=$(sed -n 's/^ *ignored errors: *\([0-9]*\) .*/\1/p' <<<"$out")
    avg=$(sed -n 's/^ *avg: *\([0-9.]*\)$/\1/p' <<<"$out")
    qps[$workload/$threads/$path]=$(python3 -c "print(f'{${qps[$workload/$threads/$path]:-0} + $q / 2:.1f}')")
    lat[$workload/$threads/$path]=$(python3 -c "print(f'{${lat[$workload/$threads/$path]:-0} + $avg / 2:.3f}')")
    if [ "$path" = capture ]; then
        executed_through_capture=$((executed_through_capture + total + ignored))
    fi
}

for workload in oltp_point_select oltp_read_only; do
    for threads in $threads_list; do
        for path in direct haproxy relay capture capture relay haproxy direct; do
            run_sysbench "$workload" "$threads" "$path"
        done
        printf '%-18s threads=%-3s direct=%s haproxy=%s relay=%s capture=%s (queries/s)\n' \
            "$workload" "$threads" "${qps[$workload/$threads/direct]}" \
            "${qps[$workload/$threads/haproxy]}" "${qps[$workload/$threads/relay]}" \
            "${qps[$workload/$threads/capture]}"
    done
done

# The bulk read: one statement whose result is bulk_rows rows of 1 KiB, read by the command-line
# client without caching.
declare -A bulk
for path in $paths; do
    start=$(date +%s.%N)
    bytes=$(mariadb --skip-ssl -h"$host" -P"${port[$path]}" -u"$user" -p"$password" -q -N -B "$db" \
        -e "SELECT REPEAT('x', 1024) FROM seq_1_to_$bulk_rows" | wc -c)
    end=$(date +%s.%N)
    bulk[$path]=$(python3 -c "print(f'{$bytes / ($end - $start) / 1e6:.1f}')")
    if [ "$path" = capture ]; then
        executed_through_capture=$((executed_through_capture + 1))
    fi
done
printf 'bulk %s MB          direct=%s haproxy=%s relay=%s capture=%s (MB/s)\n' \
    "$((bulk_rows * 1025 / 1000000))" "${bulk[direct]}" "${bulk[haproxy]}" "${bulk[relay]}" \
    "${bulk[capture]}"

# Stop the capturing proxy: it writes the last records of closing connections, then exits.
kill -TERM "$capture_pid"
wait "$capture_pid" 2>/dev/null || true
# Statement lines only: the session lines carry "event".
records=$(grep -vc '"event":' "$work/records.jsonl" || true)
lost=$((executed_through_capture - records))

ratios=$(
    for workload in oltp_point_select oltp_read_only; do
        for threads in $threads_list; do
            echo "$workload $threads ${qps[$workload/$threads/haproxy]} ${qps[$workload/$threads/relay]} ${qps[$workload/$threads/capture]}"
        done
    done
)
summary=$(python3 - "$ratios" "${bulk[haproxy]}" "${bulk[capture]}" \
    "${lat[oltp_point_select/1/direct]}" "${lat[oltp_point_select/1/capture]}" <<'EOF'
import sys
rows = [line.split() for line in sys.argv[1].splitlines() if line.strip()]
relay = min(float(r[3]) / float(r[2]) for r in rows)
capture = min(float(r[4]) / float(r[2]) for r in rows)
bulk = float(sys.argv[3]) / float(sys.argv[2])
added = (float(sys.argv[5]) - float(sys.argv[4])) * 1000.0
print(f"capture_vs_haproxy_min={capture:.2f} relay_vs_haproxy_min={relay:.2f} "
      f"bulk_vs_haproxy={bulk:.2f} added_latency_us={added:.0f}")
EOF
)
sql "DROP DATABASE IF EXISTS $db"
echo "mysql-relay: $summary lost=$lost"
