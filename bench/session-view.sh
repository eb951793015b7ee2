#!/usr/bin/env bash
# The session view: opening sessions of 10,000 and 100,000 statements (highlight cache cold, then
# warm) against filling a bare QStandardItemModel with the same rows; live appends of 50
# statements every 100 ms into a view of 100,000 rows, with a 10 ms probe timer measuring how late
# the event loop runs; grouping 100,000 statements with 100, 10,000 and 100,000 distinct texts
# (against the scan over the groups found so far where that ends in time); the longest GUI-thread
# block while the Repeated view, and a Compare cell, show a 2.6 MB statement without spaces
# (against the same with a statement of 100 characters); sorting an open view of 100,000
# statements by its time column and by its statement column.
# A tab following a running session that receives 5,000 new statements of 8 KB a second: the
# longest GUI-thread block over 10 seconds of it.
# Then a tab of 1,000,000 statements (every text new), shown: the longest GUI-thread block over a
# sort by each column (until the rows show the order), over a filter, from the click on Export to
# the written file, the export's peak memory beyond the tab's, and the longest block over sorting a
# profiler TOP of 1,000,000 distinct texts; each beside how long its result took to arrive.
# Goals: open100k_vs_bare <= 3 (cold), append_p99_ms < 50 (probe lateness), twins100k_ms < 200,
# twins_2mb_block_ms and compare_2mb_block_ms < 200; sort1m_block_ms, filter1m_block_ms,
# export1m_block_ms and top_sort1m_block_ms < 200, export1m_extra_mb < 64, live8k_block_ms < 100.
set -euo pipefail
: "${BENCH_BIN:?run through ./bench/run session-view}"
# shellcheck source=bench/lib.sh
source "$BENCH_ROOT/bench/lib.sh"
export QT_QPA_PLATFORM=offscreen
seconds=10
[ "${1:-}" = "--quick" ] && seconds=3
field() { sed -n "s/.*[ ]$1=\([0-9.]*\).*/\1/p" <<<"$2"; }
run() { bench_run "$BENCH_BIN/bench_sessionview" "$@" | tail -n1; }

line=$(run open 10000)
echo "$line"
line=$(run open 100000)
echo "$line"
open100k=$(field cold_vs_bare "$line")
line=$(run sort 100000)
echo "$line"
sortTime=$(field time_ms "$line")
sortText=$(field text_ms "$line")
line=$(run append "$seconds")
echo "$line"
append=$(field probe_p99_ms "$line")
live=$(run live "$seconds")
echo "$live"
twins=""
for distinct in 100 10000 100000; do
    line=$(run twins 100000 "$distinct")
    echo "$line"
    [ "$distinct" = 100000 ] && twins=$(field ms "$line")
done
line=$(bench_run "$BENCH_BIN/bench_sessionview" big 1 | tail -n1)
echo "$line"
twinsBig=$(field twins_block_ms "$line")
compareBig=$(field compare_block_ms "$line")
huge=$(run huge 1000000)
echo "$huge"
echo "session-view: open100k_vs_bare=$open100k append_p99_ms=$append twins100k_ms=$twins" \
    "twins_2mb_block_ms=$twinsBig compare_2mb_block_ms=$compareBig sort100k_time_ms=$sortTime" \
    "sort100k_text_ms=$sortText sort1m_block_ms=$(field sort1m_block_ms "$huge")" \
    "filter1m_block_ms=$(field filter1m_block_ms "$huge")" \
    "export1m_block_ms=$(field export1m_block_ms "$huge")" \
    "export1m_extra_mb=$(field export1m_extra_mb "$huge")" \
    "top_sort1m_block_ms=$(field top_sort1m_block_ms "$huge")" \
    "live8k_block_ms=$(field live8k_block_ms "$live")"
