#!/usr/bin/env bash
# Runs one libFuzzer target as a fuzz test: for $TESSIVO_FUZZ_SECONDS (20 unless set) from its
# corpus and seeds, with each input held to $TESSIVO_FUZZ_TIMEOUT seconds (10 unless set).
#   fuzzrun.sh TARGET ARTIFACT_PREFIX CORPUS SEEDS
# A crash, undefined behaviour, a leak, running out of memory, an allocation of more than 64 MiB
# or a slow input fails it; the input that did it is kept under ARTIFACT_PREFIX and the line
# "replay: ..." says how to run it alone.
# With TESSIVO_FUZZ_REPLAY_SLOW=1 (the short run of scripts/test, on a machine that may be busy
# with other work) a slow input is run again alone, up to three times: it fails the run only when
# it is slow alone too. Both figures are printed. Any other finding fails as always.
set -uo pipefail

if [ $# -ne 4 ]; then
    echo "usage: $0 TARGET ARTIFACT_PREFIX CORPUS SEEDS" >&2
    exit 2
fi
target="$1"
prefix="$2"
corpus="$3"
seeds="$4"
seconds="${TESSIVO_FUZZ_SECONDS:-20}"
timeout="${TESSIVO_FUZZ_TIMEOUT:-10}"
# An exit code of its own for a slow input, apart from every other finding's.
timeout_exit=70
limits=(-timeout="$timeout" -timeout_exitcode="$timeout_exit" -malloc_limit_mb=64 -rss_limit_mb=1024)
name="$(basename "$target")"

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
"$target" -max_total_time="$seconds" "${limits[@]}" -max_len=16384 -print_final_stats=1 \
    -artifact_prefix="$prefix" "$corpus" "$seeds" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
[ "$status" -eq 0 ] && exit 0

artifact="$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)"
# Ends the test as failed with `code`, saying how to run the input alone.
finding() {
    [ -n "$artifact" ] && echo "replay: $target ${limits[*]} $artifact"
    exit "$1"
}
if [ "${TESSIVO_FUZZ_REPLAY_SLOW:-0}" != 1 ] || [ "$status" -ne $timeout_exit ] \
    || [ -z "$artifact" ] || ! grep -q 'ERROR: libFuzzer: timeout' "$log"; then
    finding "$status"
fi

# A slow input: libFuzzer says how long it had taken when it gave up on it.
in_run="$(sed -n 's/.*libFuzzer: timeout after \([0-9]*\) seconds.*/\1/p' "$log" | head -n 1)"
alone=()
for _ in 1 2 3; do
    start=$(date +%s%N)
    "$target" "${limits[@]}" "$artifact" >"$log" 2>&1
    replay=$?
    ms=$((($(date +%s%N) - start) / 1000000))
    alone+=("$((ms / 1000)).$(printf '%03d' $((ms % 1000))) s")
    if [ "$replay" -ne 0 ] && [ "$replay" -ne $timeout_exit ]; then
        cat "$log"
        echo "$name: $artifact fails when run alone (exit code $replay)"
        finding "$replay"
    fi
    if [ "$replay" -eq 0 ] && [ "$ms" -lt $((timeout * 1000)) ]; then
        echo "$name: $artifact took ${in_run:-?} s in the run and ${alone[*]} alone" \
            "(limit $timeout s): slow only while the machine was busy, not a finding"
        # Not a finding: the artifacts are the inputs that need a look.
        rm -f "$artifact"
        exit 0
    fi
done
echo "$name: $artifact took ${in_run:-?} s in the run and ${alone[*]} alone" \
    "(limit $timeout s): slow alone too"
finding "$status"
