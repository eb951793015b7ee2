#!/usr/bin/env bash
# The session archive: saving and reading back sessions of 100 and 100,000 statements through the
# archive store, against bare SQLite (the C interface with prepared statements in one transaction)
# doing the same inserts and selects. The summary takes the worse ratio of the two sizes.
# Goal: at most 1.5 each.
set -euo pipefail
: "${BENCH_BIN:?run through ./bench/run archive}"
small_rounds=101
large_rounds=7
if [ "${1:-}" = "--quick" ]; then
    small_rounds=21
    large_rounds=3
fi
small=$("$BENCH_BIN/bench_archive" --statements 100 --rounds "$small_rounds")
large=$("$BENCH_BIN/bench_archive" --statements 100000 --rounds "$large_rounds")
echo "$small"
echo "$large"
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<<"$2"; }
worst() { printf '%s\n%s\n' "$1" "$2" | sort -g | tail -n1; }
echo "archive: save_vs_bare=$(worst "$(field save_vs_bare "$small")" "$(field save_vs_bare "$large")")" \
    "read_vs_bare=$(worst "$(field read_vs_bare "$small")" "$(field read_vs_bare "$large")")"
