#!/usr/bin/env bash
# Records mixed.bin, the stream the mysql-analyser benchmark replays: mixclient.c through the
# fixtures' recording relay (tests/data/mysql/tap.py) against the test MariaDB, in plain text
# (no TLS, no compression). A table bench_mix of 1000 rows (id, k, c CHAR(60)) is made first.
#   bench/mysqlanalyser/record.sh [ROUNDS]   (default 25: 200 statements)
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
rounds="${1:-25}"
set -a
# shellcheck disable=SC1090
source <("$ROOT/scripts/test-servers" env)
set +a
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc "$HERE/mixclient.c" -o "$work/mixclient" $(pkg-config --cflags --libs libmariadb)
# The clients take the password from the environment: a command line is for every account to see.
export MYSQL_PWD="$TEST_MYSQL_PASSWORD"
mariadb --skip-ssl -h"$TEST_MYSQL_HOST" -P"$TEST_MYSQL_PORT" -u"$TEST_MYSQL_USER" \
    "$TEST_MYSQL_DB" -e "
    DROP TABLE IF EXISTS bench_mix;
    CREATE TABLE bench_mix (id INT PRIMARY KEY, k INT NOT NULL, c CHAR(60) NOT NULL);
    INSERT INTO bench_mix SELECT seq, seq * 37 % 1000, CONCAT('row-', seq, '-', REPEAT('x', 40))
        FROM seq_1_to_1000;"
coproc TAP { python3 "$ROOT/tests/data/mysql/tap.py" "$TEST_MYSQL_HOST" "$TEST_MYSQL_PORT" "$HERE/mixed.bin"; }
read -r port <&"${TAP[0]}"
"$work/mixclient" 127.0.0.1 "$port" "$TEST_MYSQL_USER" "$TEST_MYSQL_DB" "$rounds"
wait "$TAP_PID"
ls -l "$HERE/mixed.bin"
