#!/usr/bin/env bash
# The EXPLAIN views: a 500-node plan read into the branch view, fully expanded and laid out as a
# block graph; a 61-table join as the table-access-order strip; the PostgreSQL tree of an Append
# over 1,000 partitions. Each is timed against a 10-node (10-table, 10-partition) plan of the same
# shape in the same run. Goal: each under 250 ms.
set -euo pipefail
: "${BENCH_BIN:?run through ./bench/run plan}"
export QT_QPA_PLATFORM=offscreen
line=$("$BENCH_BIN/bench_plan")
echo "$line"
field() { sed -n "s/.*\b$1=\([0-9.]*\).*/\1/p" <<<"$line"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }'; }
echo "plan: layout500_ms=$(field layout500_ms) strip61_ms=$(field strip61_ms)" \
    "pgtree1000_ms=$(field pgtree1000_ms)" \
    "layout500_vs_10=$(ratio "$(field layout500_ms)" "$(field ref_layout10_ms)")" \
    "strip61_vs_10=$(ratio "$(field strip61_ms)" "$(field ref_strip10_ms)")" \
    "pgtree1000_vs_10=$(ratio "$(field pgtree1000_ms)" "$(field ref_pgtree10_ms)")"
