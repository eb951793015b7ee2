#!/usr/bin/env bash
# The index analyser: a generated schema of 1,000 tables x 6 indexes analysed by the worker against
# the same catalog statements read plainly (our rule time apart), 10,000 overlap rows filled into
# the view on timer ticks against one fill in one go, and the statement scan over 1 MB of text and
# over 50,000 unclosed "/*" against the scan written as one regular expression, and the analyser's
# parse of hostile statements (1 MB of blanks, a 1 MB unclosed literal or back-quoted name, 100,000
# nested parentheses, 40,000 conjunctions, 20,000 joins).
# Goals: our rules under 10% of the analysis time, every fill tick under 16 ms, the unclosed case
# under 100 ms, every hostile statement (parse_hostile_1mb_ms) under 100 ms.
set -euo pipefail
: "${BENCH_BIN:?run through ./bench/run indexes}"
# shellcheck source=bench/lib.sh
source "$BENCH_ROOT/bench/lib.sh"
bench_test_servers
export QT_QPA_PLATFORM=offscreen
"$BENCH_BIN/bench_indexes" 2>&1
