#!/usr/bin/env bash
# Large results in the SQL editor: a SELECT of 1,000,000 rows (int, 100-character text, numeric;
# 200,000 with --quick) from a table on each test server, read with spilling and shown in a result
# tab, against reading every row into memory; sorting and filtering the spilled result on the scan
# thread against std::stable_sort and a plain loop over the same texts in memory, and the numeric
# column by value against the same reference; 50-row pages of the sorted grid; CSV export unsorted
# and sorted. MariaDB's driver buffers whole results, so its peak memory is reported apart from
# what stays after the reply.
# Goals: first rows within 3 s on PostgreSQL, sort within 4x the in-memory sort, retained memory
# under 60 MB, each page under 15 ms, a sorted export under 30 s, the window blocked under 200 ms.
set -euo pipefail
: "${BENCH_BIN:?run through ./bench/run results}"
# shellcheck source=bench/lib.sh
source "$BENCH_ROOT/bench/lib.sh"
rows=1000000
[ "${1:-}" = "--quick" ] && rows=200000
bench_test_servers
# The clients take the passwords from the environment: a command line is for every account to see.
export MYSQL_PWD="$TEST_MYSQL_PASSWORD" PGPASSWORD="$TEST_PG_PASSWORD" PGSSLMODE=disable PGCLIENTENCODING=UTF8
table="bench_results_$rows"
pg_sql() {
    psql -X -q -v ON_ERROR_STOP=1 -h "$TEST_PG_HOST" -p "$TEST_PG_PORT" -U "$TEST_PG_USER" \
        -d "$TEST_PG_DB" -c "$1" >/dev/null
}
my_sql() {
    mariadb --skip-ssl -h "$TEST_MYSQL_HOST" -P "$TEST_MYSQL_PORT" -u "$TEST_MYSQL_USER" \
        "$TEST_MYSQL_DB" -e "$1"
}
cleanup() {
    pg_sql "DROP TABLE IF EXISTS $table" 2>/dev/null || true
    my_sql "DROP TABLE IF EXISTS $table" 2>/dev/null || true
}
bench_at_exit cleanup
# One md5 per row gives every text a different start, so that sorting compares like real data.
pg_sql "DROP TABLE IF EXISTS $table"
pg_sql "CREATE UNLOGGED TABLE $table AS SELECT g AS id, md5(g::text) || repeat('x', 68) AS txt,
        (g * 1.25)::numeric(14,2) AS num FROM generate_series(1, $rows) g"
my_sql "DROP TABLE IF EXISTS $table"
my_sql "CREATE TABLE $table ENGINE=InnoDB AS SELECT seq AS id, CONCAT(MD5(seq), REPEAT('x', 68))
        AS txt, CAST(seq * 1.25 AS DECIMAL(14,2)) AS num FROM seq_1_to_$rows"

pg=$(bench_run "$BENCH_BIN/bench_results" --server postgresql --rows "$rows")
my=$(bench_run "$BENCH_BIN/bench_results" --server mariadb --rows "$rows")
echo "$pg"
echo "$my"
field() { sed -n "s/.* $1=\([0-9.]*\).*/\1/p" <<<" $2"; }
worst() { printf '%s\n%s\n' "$1" "$2" | sort -g | tail -n1; }
echo "results: first_rows_pg_s=$(field first_rows_s "$pg")" \
    "sort_vs_memory=$(worst "$(field sort_vs_memory "$pg")" "$(field sort_vs_memory "$my")")" \
    "number_sort_vs_memory=$(worst "$(field number_sort_vs_memory "$pg")" \
        "$(field number_sort_vs_memory "$my")")" \
    "retained_mb=$(worst "$(field retained_mb "$pg")" "$(field retained_mb "$my")")" \
    "page_ms_max=$(worst "$(field page_ms_max "$pg")" "$(field page_ms_max "$my")")" \
    "export_sorted_s=$(worst "$(field export_sorted_s "$pg")" "$(field export_sorted_s "$my")")" \
    "export_block_ms=$(worst "$(field export_block_ms "$pg")" "$(field export_block_ms "$my")")"
