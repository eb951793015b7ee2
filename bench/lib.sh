# shellcheck shell=bash
# Shared by the benchmark scripts (sourced, not run): the error output of the benchmark programs,
# and the test servers for the benchmarks that read from them.

: "${BENCH_BUILD:?run through ./bench/run}"
: "${BENCH_ROOT:?run through ./bench/run}"

# The error output of this benchmark's programs, written anew by each run of it.
bench_log="$BENCH_BUILD/logs/$(basename "$0" .sh).log"
mkdir -p "$(dirname "$bench_log")"
: >"$bench_log"

# bench_run COMMAND...: runs a benchmark program, its standard output as it is and its error
# output appended to $bench_log. When the program fails, the end of that log and where it is go to
# stderr, and so does the failure.
bench_run() {
    local status=0
    "$@" 2>>"$bench_log" || status=$?
    if [ $status -ne 0 ]; then
        tail -n 20 "$bench_log" >&2
        echo "$(basename "$1") failed with exit code $status (its error output: $bench_log)" >&2
    fi
    return $status
}

bench_exit_hooks=()
# bench_at_exit FUNCTION: runs FUNCTION when the script ends, before the ones registered earlier.
bench_at_exit() {
    bench_exit_hooks=("$1" "${bench_exit_hooks[@]}")
}
bench_on_exit() {
    local hook
    for hook in "${bench_exit_hooks[@]}"; do
        "$hook" || true
    done
}
trap bench_on_exit EXIT

bench_stop_servers() {
    "$BENCH_ROOT/scripts/test-servers" stop
}

# bench_test_servers: exports the endpoints of the test servers (TEST_MYSQL_*, TEST_PG_*),
# starting them first, as scripts/test does, when they are not running; servers started here are
# stopped again when the script ends.
bench_test_servers() {
    if ! "$BENCH_ROOT/scripts/test-servers" status; then
        echo "Starting the test servers (scripts/test-servers start)" >&2
        bench_at_exit bench_stop_servers
        "$BENCH_ROOT/scripts/test-servers" start
    fi
    local endpoints
    endpoints=$("$BENCH_ROOT/scripts/test-servers" env)
    set -a
    # shellcheck disable=SC1090
    source <(printf '%s\n' "$endpoints")
    set +a
}
