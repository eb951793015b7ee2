#!/usr/bin/env bash
# The TOP tables: a profiler TOP flush of 1,000 changed statements in tables of 10k and 100k rows
# against std::stable_sort of the same counts, and MariaDB monitor snapshots with 200 processes and
# 2,000 open tables applied to the registry (tables shuffled between samples, and in the same
# order) against the literal find / add / stable sort per name on plain vectors.
# Goal: both well inside one 100 ms tick: flush100k_ms <= 30, apply2000_ms <= 10.
set -euo pipefail
: "${BENCH_BIN:?run through ./bench/run top}"
export QT_QPA_PLATFORM=offscreen
line=$("$BENCH_BIN/bench_top")
echo "$line"
field() { sed -n "s/.*\b$1=\([0-9.]*\).*/\1/p" <<<"$line"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
echo "top: flush100k_ms=$(field flush100k_ms) apply2000_ms=$(field apply2000_ms)" \
    "flush100k_vs_sort=$(ratio "$(field flush100k_ms)" "$(field ref_flush100k_ms)")" \
    "apply2000_vs_literal=$(ratio "$(field apply2000_ms)" "$(field ref_apply2000_ms)")"
