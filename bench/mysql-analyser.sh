#!/usr/bin/env bash
# The MySQL protocol analyser without sockets: a recorded mixed stream (bench/mysqlanalyser/
# mixed.bin, 200 statements: point selects as text and as prepared executes, 20-row ranges both
# ways) replayed through ThreadHandler as the relay hands it over, against a reference pass that
# only walks the packet headers of the same bytes. Instructions are counted with callgrind
# (stable on a shared machine); statements per second are timed natively on one core. The same
# replay through the whole capture path (the analyser, the session collector, the session's data
# and the registry with its TOP) gives capture_instr_per_stmt: what the program spends on a
# statement besides relaying it.
# Goal: at most 3,000 instructions per statement and at least 1.5M statements/s.
#   ./bench/run mysql-analyser [--quick]
set -euo pipefail
: "${BENCH_BIN:?run through ./bench/run mysql-analyser}"
# shellcheck source=bench/lib.sh
source "$BENCH_ROOT/bench/lib.sh"
passes=50
seconds=3
if [ "${1:-}" = "--quick" ]; then
    passes=10
    seconds=1
fi
work=$(mktemp -d)
remove_work() { rm -rf "$work"; }
bench_at_exit remove_work

# instructions MODE: instructions per statement over `passes` replays of MODE, counted between
# the program's start and stop marks only (no start-up, no reading of the stream).
instructions() {
    bench_run valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$work/$1.out" \
        "$BENCH_BIN/bench_mysqlanalyser" "$1" "$passes" >"$work/$1.txt"
    local total stmts
    total=$(sed -n 's/^totals: *//p' "$work/$1.out")
    stmts=$(sed -n 's/^stmts=\([0-9]*\).*/\1/p' "$work/$1.txt")
    echo $((total / (stmts * passes)))
}
analyser=$(instructions analyser)
walk=$(instructions headers)
capture=$(instructions capture)

line=$(bench_run "$BENCH_BIN/bench_mysqlanalyser" time "$seconds")
echo "$line"
echo "callgrind: analyser $analyser, header walk $walk, capture path $capture instructions per" \
    "statement ($passes replays)"
rate=$(sed -n 's/.*analyser_stmts_per_s=\([0-9]*\).*/\1/p' <<<"$line")
echo "mysql-analyser: instr_per_stmt=$analyser header_walk_instr_per_stmt=$walk stmts_per_s=$rate" \
    "capture_instr_per_stmt=$capture"
