#!/usr/bin/env bash
# How fuzzrun.sh judges a run, shown on fuzz_slowinput with a limit of 5 s per input (room enough
# for the quick run alone to start on a busy machine): one row per case, each a run seeded with
# one input, its expected outcome and a text its output must hold.
#   fuzzrules.sh FUZZRUN TARGET WORKDIR
set -uo pipefail
fuzzrun="$1"
target="$2"
work="$3"

failures=0
# case NAME REPLAY_SLOW SEED EXPECTED_STATUS(pass|fail) TEXT
case_() {
    local name="$1" replay="$2" seed="$3" expected="$4" text="$5"
    local dir="$work/$name" status out
    rm -rf "$dir"
    mkdir -p "$dir/seeds" "$dir/corpus" "$dir/artifacts"
    printf '%s' "$seed" >"$dir/seeds/input"
    out="$(TESSIVO_FUZZ_REPLAY_SLOW="$replay" TESSIVO_FUZZ_SECONDS=30 TESSIVO_FUZZ_TIMEOUT=5 \
        "$fuzzrun" "$target" "$dir/artifacts/" "$dir/corpus" "$dir/seeds" 2>&1)"
    status=$?
    local got=pass
    [ "$status" -ne 0 ] && got=fail
    if [ "$got" != "$expected" ] || ! grep -qE -- "$text" <<<"$out"; then
        printf '%s\n' "$out" | tail -n 20
        echo "FAIL $name: expected $expected with \"$text\", got $got (exit code $status)"
        failures=$((failures + 1))
    else
        echo "PASS $name"
    fi
}

# On a busy machine a replay alone may itself outlast the limit; then it is tried again and every
# replay's time is printed.
slow_in_run='took [0-9]+ s in the run and ([0-9]+\.[0-9]{3} s )+alone \(limit 5 s\): slow only'
case_ slowOnlyInTheRunPasses 1 "slow in run" pass "$slow_in_run"
case_ slowOnlyInTheRunFailsALongRun 0 "slow in run" fail "replay: .*fuzz_slowinput .*timeout-"
case_ slowAloneFails 1 "slow" fail "in the run and .* alone \(limit 5 s\): slow alone too"
case_ crashFails 1 "crash" fail "replay: .*crash-"
[ "$failures" -eq 0 ]
