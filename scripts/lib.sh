# Shared by the scripts: quiet, idempotent package installation and the build folders.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${JOBS:-$(nproc 2>/dev/null || echo 2)}"

# Packages the program needs to build and run.
RUN_PACKAGES=(
    build-essential cmake ninja-build ccache pkg-config
    qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6sql6-mysql libqt6sql6-psql
    qt6-svg-dev qt6-declarative-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
    libgl-dev zlib1g-dev libsqlite3-dev libjs-highlight.js libpq-dev libmariadb-dev
    mariadb-server mariadb-client postgresql-15 postgresql-client-15
)
# Packages the tests, the fuzzers and the benchmarks need besides.
TEST_PACKAGES=(
    openssl sysbench clang libclang-rt-14-dev
    haproxy pgbouncer valgrind strace clang-format-14 xvfb iproute2 procps
)

# How long an installation waits for apt's and dpkg's locks, which another installation (another
# user's, say) holds while it runs; and how long each try of apt-get waits for dpkg's itself.
APT_LOCK_WAIT="${APT_LOCK_WAIT:-900}"
APT_LOCK_TRY=10

# apt_get ARGS...: apt-get ARGS (as root, through sudo for other users), tried again while another
# installation holds one of apt's or dpkg's locks, up to APT_LOCK_WAIT seconds; says so on file
# descriptor 3 each time it waits. apt-get's own output goes to standard output and error.
apt_get() {
    local sudo=() waited=0 rc out held
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    out="$(mktemp "${TMPDIR:-/tmp}/tessivo-apt-try.XXXXXXXX")"
    while :; do
        rc=0
        "${sudo[@]}" apt-get -o DPkg::Lock::Timeout="$APT_LOCK_TRY" "$@" >"$out" 2>&1 || rc=$?
        cat "$out"
        held="$(grep -m1 -E '^E: (Could not get lock|Unable to acquire the dpkg frontend lock)' \
            "$out" | sed 's/^E: //')" || true
        if [ $rc -eq 0 ] || [ -z "$held" ] || [ "$waited" -ge "$APT_LOCK_WAIT" ]; then
            [ $rc -ne 0 ] && [ -n "$held" ] \
                && echo "Gave up waiting for apt's lock after ${waited} s: $held" >&3
            rm -f "$out"
            return $rc
        fi
        echo "Waiting for apt's lock, which another installation holds (${waited} of" \
            "${APT_LOCK_WAIT} s): $held" >&3
        sleep 5
        waited=$((waited + 5))
    done
}

# Installs the packages that are missing; says nothing when all are there.
ensure_packages() {
    local missing=()
    local p
    for p in "$@"; do
        dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    local rc=0 log
    # Each run logs into a file of its own that only its user can read (mktemp makes it 0600 and
    # never follows or reuses what is already there); it stays only when the installation fails.
    log=$(mktemp "${TMPDIR:-/tmp}/tessivo-apt.XXXXXXXX")
    # Package scripts must not start the system's own database services: the tests run private
    # ones. A policy-rc.d put there for this says no to every service start; the subshell's trap
    # takes it away again however the installation ends, interrupted included. Waiting for a lock
    # is told on the terminal (descriptor 3), the rest goes to the log.
    (
        if [ ! -e /usr/sbin/policy-rc.d ]; then
            trap '"${sudo[@]}" rm -f /usr/sbin/policy-rc.d' EXIT
            trap 'exit 130' INT TERM HUP
            printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee /usr/sbin/policy-rc.d >/dev/null
            "${sudo[@]}" chmod +x /usr/sbin/policy-rc.d
        fi
        apt_get update -qq \
            && apt_get install -y -qq --no-install-recommends "${missing[@]}"
    ) 3>&2 >"$log" 2>&1 || rc=$?
    if [ $rc -ne 0 ]; then
        tail -n 30 "$log" >&2
        echo "Package installation failed (log: $log)" >&2
        return $rc
    fi
    rm -f "$log"
}

# build DIR TARGET...: builds quietly; prints the log's end when the build fails.
build() {
    local dir="$1"
    shift
    if ! cmake --build "$dir" --target "$@" -- -j"$JOBS" >"$dir/build.log" 2>&1; then
        grep -E -A5 'error|FAILED' "$dir/build.log" | head -n 80 >&2
        echo "Build failed (log: $dir/build.log)" >&2
        return 1
    fi
    grep -E 'warning:' "$dir/build.log" | sort -u | head -n 20 >&2 || true
}

# configure_build DIR TYPE [extra cmake args...]: configures when DIR has no build yet or was
# configured with other arguments; then it starts from a fresh cache, so that an option left out
# this time does not keep its old value. The arguments are kept in DIR/tessivo-configure.args.
configure_build() {
    local dir="$1" type="$2"
    shift 2
    local stamp="$dir/tessivo-configure.args" args
    args="$(printf '%q ' "$type" "$@")"
    if [ -f "$dir/build.ninja" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$args" ]; then
        return 0
    fi
    rm -f "$dir/CMakeCache.txt" "$stamp"
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
    printf '%s' "$args" >"$stamp"
}
