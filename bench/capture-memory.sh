#!/usr/bin/env bash
# Memory of captured statements through the capture path (MySQL analyser and PostgreSQL observer,
# session collector, session data, registry and TOP), one run: heap bytes per statement for texts
# that repeat (prepared executes) and for texts that are each new (the text's own UTF-8 length,
# the reference, taken off), the share of the resident growth given back after Clear all (with a
# third session of 8 KiB texts), the longest the main thread, allocating meanwhile as the window
# does, waited while that memory went back, against the time it took (its reference), and
# one large MySQL statement's peak and kept resident growth against its own size; the same
# two sessions' bytes per statement once saved and reopened from the archive, next to the
# captured figures; then the same large statement sent by the mariadb client through the proxy
# into the main window, its views shown as a user has them (TOP, session list, flow with its
# preview), what the program still holds after it idled (the MariaDB test server is started
# when it is not running); and the window's thread held busy for 10 s while mariadb clients send
# 50,000 statements with 8 KiB literals, each its own, through the proxy (about 5,000 a second):
# the memory held meanwhile beyond what was kept, and the statements neither kept nor counted as
# not kept (lost).
# Goals: bytes_per_stmt_repeated <= 100, bytes_per_stmt_unique <= 100, clear_returned_pct >= 90,
# big_stmt_peak_vs_size <= 2.0, big_stmt_kept_vs_size <= 1.2,
# big_stmt_kept_in_window_vs_size <= 1.2, clear_wait_ms <= 100, a reopened session at most what the captured one
# costs (reopened_*_bytes <= bytes_per_stmt_*), busy_window_extra_mb <= 64, busy_window_lost = 0.
#   ./bench/run capture-memory [--quick]
set -euo pipefail
: "${BENCH_BIN:?run through ./bench/run capture-memory}"
# shellcheck source=bench/lib.sh
source "$BENCH_ROOT/bench/lib.sh"
export QT_QPA_PLATFORM=offscreen
statements=1000000
mib=256
wide=100000
idle=10
busy_statements=50000
if [ "${1:-}" = "--quick" ]; then
    statements=100000
    mib=64
    wide=20000
    busy_statements=20000
fi
line=$(bench_run "$BENCH_BIN/bench_capturememory" "$statements" "$mib" "$wide")
echo "$line ($statements statements each, $wide of 8 KiB, a $mib MiB statement)"
bench_test_servers
window=$(bench_run "$BENCH_BIN/bench_capturewindow" "$mib" "$idle")
echo "$window (the $mib MiB statement through the proxy into the window, ${idle} s idle)"
busy=$(bench_run "$BENCH_BIN/bench_busywindow" "$busy_statements" 4 10)
echo "$busy (the window held busy 10 s, $busy_statements statements of 8 KiB by 4 clients)"
field() { sed -n "s/.*\b$1=\([0-9.-]*\).*/\1/p" <<<"$line $window $busy"; }
echo "capture-memory: bytes_per_stmt_repeated=$(field repeated_bytes)" \
    "bytes_per_stmt_unique=$(field unique_bytes)" \
    "reopened_repeated_bytes=$(field reopened_repeated_bytes)" \
    "reopened_unique_bytes=$(field reopened_unique_bytes)" \
    "clear_returned_pct=$(field clear_returned_pct)" \
    "clear_wait_ms=$(field clear_wait_ms) clear_release_ms=$(field clear_release_ms)" \
    "clear_wait_vs_release=$(awk -v w="$(field clear_wait_ms)" -v r="$(field clear_release_ms)" \
        'BEGIN { printf "%.3f", (r > 0 ? w / r : 0) }')" \
    "big_stmt_peak_vs_size=$(field big_peak_vs_size) big_stmt_kept_vs_size=$(field big_kept_vs_size)" \
    "big_stmt_kept_in_window_vs_size=$(field window_kept_vs_size)" \
    "busy_window_extra_mb=$(field busy_extra_mb) busy_window_lost=$(field busy_lost)" \
    "busy_window_rate=$(field busy_rate)"
