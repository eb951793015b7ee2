#!/usr/bin/env bash
# The live flow under load: statements pushed through the session registry into the open window
# (offscreen) at 1k, 10k and 50k statements/s in 100 ms batches, with flow caps 300 and 10,000, the
# flow's filter off and on, repeated and unique statement texts; the reference is the same load
# into the registry with no window. Each run prints its own line; the summary takes the worst of
# the window runs (probe lateness p99, longest 100 ms flush) and of the reference runs.
# Goal: probe p99 lateness under 50 ms at 50k statements/s, every flush well inside 100 ms.
set -euo pipefail
: "${BENCH_BIN:?run through ./bench/run flow}"
# shellcheck source=bench/lib.sh
source "$BENCH_ROOT/bench/lib.sh"
export QT_QPA_PLATFORM=offscreen
seconds=10
[ "${1:-}" = "--quick" ] && seconds=2
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<<"$2"; }
worst() { sort -g | tail -n1; }
probe=()
flush=()
idle=()
for texts in repeated unique; do
    for rate in 1000 10000 50000; do
        line=$(bench_run "$BENCH_BIN/bench_flow" --rate "$rate" --texts "$texts" --window off \
            --seconds "$seconds")
        echo "$line"
        idle+=("$(field probe_p99_ms "$line")")
        for cap in 300 10000; do
            for filter in off on; do
                line=$(bench_run "$BENCH_BIN/bench_flow" --rate "$rate" --cap "$cap" \
                    --filter "$filter" --texts "$texts" --window on --seconds "$seconds")
                echo "$line"
                probe+=("$(field probe_p99_ms "$line")")
                flush+=("$(field flush_ms_max "$line")")
            done
        done
    done
done
echo "flow: probe_p99_ms=$(printf '%s\n' "${probe[@]}" | worst)" \
    "flush_ms_max=$(printf '%s\n' "${flush[@]}" | worst)" \
    "idle_p99_ms=$(printf '%s\n' "${idle[@]}" | worst)"
