#!/usr/bin/env bash
# Saved sessions in the open window (offscreen): saving a 100,000-statement session from the
# session list, listing 10,000 archived sessions in the panel, reopening the 100,000-statement
# session in a tab, comparing five archived sessions of 10,000 statements; the reference is the
# archive store's own read of the reopened session. The save is written by a worker thread;
# max_block_ms is the longest the window's loop was blocked in any step. Last, the archive tab is
# shown with one session's comment of 50 MB among them: list_50mb_comment_ms until every row is
# shown, list_50mb_comment_peak_mb the rise of the process's peak resident memory meanwhile.
# Goals: reopen100k_vs_read <= 3, list10k_ms < 500, compare5x10k_ms < 2000, max_block_ms <= 250,
# list_50mb_comment_ms < 500, list_50mb_comment_peak_mb < 150.
# Then the window starts over a 600 MB archive (3,000 sessions of 1,000 statements, made once and
# kept in build/bench/archive-600mb) whose pages are dropped from the page cache first:
# start_600mb_block_ms is the longest the GUI thread was blocked until the window was shown,
# start_600mb_check_ms how long the integrity check took meanwhile. Goal: start_600mb_block_ms
# < 200.
# list10k_block_ms is the longest the window's loop was blocked while the panel listed the 10,000
# sessions (goal < 100); locked_start_block_ms the longest block from the start until the window
# was shown while another connection held the archive locked (goal < 200), against
# start_unlocked_block_ms, the same start without the lock.
set -euo pipefail
: "${BENCH_BIN:?run through ./bench/run archive-ui}"
# shellcheck source=bench/lib.sh
source "$BENCH_ROOT/bench/lib.sh"
export QT_QPA_PLATFORM=offscreen
rounds=3
[ "${1:-}" = "--quick" ] && rounds=1
line=$(bench_run "$BENCH_BIN/bench_archiveui" --rounds "$rounds")
echo "$line"
start=$(bench_run "$BENCH_BIN/bench_archiveui" --start-archive "$BENCH_BUILD/archive-600mb" \
    --rounds "$rounds")
echo "$start"
line="$line $start"
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<<"$line"; }
echo "archive-ui: reopen100k_vs_read=$(field reopen100k_vs_read)" \
    "list10k_ms=$(field list10k_ms) compare5x10k_ms=$(field compare5x10k_ms)" \
    "save100k_ms=$(field save100k_ms) save_block_ms=$(field save_block_ms)" \
    "reopen100k_ms=$(field reopen100k_ms) max_block_ms=$(field max_block_ms)" \
    "list_50mb_comment_ms=$(field list_50mb_comment_ms)" \
    "list_50mb_comment_peak_mb=$(field list_50mb_comment_peak_mb)" \
    "list10k_block_ms=$(field list10k_block_ms)" \
    "locked_start_block_ms=$(field locked_start_block_ms)" \
    "start_unlocked_block_ms=$(field start_unlocked_block_ms)" \
    "start_600mb_block_ms=$(field start_600mb_block_ms)" \
    "start_600mb_check_ms=$(field start_600mb_check_ms)"
