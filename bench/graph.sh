#!/usr/bin/env bash
# The activity graph: a push with its full repaint against a hover-only repaint of a 512-sample
# graph, at device pixel ratio 1 and 2. Summary: the push-and-paint time at ratio 1 and the worse
# of the two hover/full ratios (goal: at most 0.2).
set -euo pipefail
: "${BENCH_BIN:?run through ./bench/run graph}"
export QT_QPA_PLATFORM=offscreen
one=$("$BENCH_BIN/bench_graph")
two=$(QT_SCALE_FACTOR=2 "$BENCH_BIN/bench_graph")
echo "$one"
echo "$two"
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<<"$2"; }
push=$(field push_paint_ms "$one")
ratio=$(printf '%s\n%s\n' "$(field hover_vs_full "$one")" "$(field hover_vs_full "$two")" | sort -g | tail -n1)
echo "graph: push_paint_ms=$push hover_vs_full=$ratio"
