#!/usr/bin/env bash
# Statement highlighting for the query tables: 200-character statements through the highlight
# cache cold (highlight.js runs for each) and warm, against plain HTML escaping of the same texts.
# Goal: a miss at most 0.5 ms, a hit at most 2 us.
set -euo pipefail
: "${BENCH_BIN:?run through ./bench/run highlight}"
export QT_QPA_PLATFORM=offscreen
line=$("$BENCH_BIN/bench_highlight")
echo "$line"
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<<"$line"; }
echo "highlight: miss200_ms=$(field miss200_ms) hit_us=$(field hit_us) miss_vs_escape=$(field miss_vs_escape)"
