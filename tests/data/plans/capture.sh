#!/usr/bin/env bash
# Captures the plan fixtures of this folder from the running test servers:
#   set -a; source <(scripts/test-servers env); set +a; tests/data/plans/capture.sh
# MariaDB: for every case NAME, NAME.json holds "EXPLAIN FORMAT=JSON" and NAME.tsv the tabular
# EXPLAIN (header line, tab-separated, NULL as the word NULL). PostgreSQL: pg_NAME.json holds the
# JSON plan. The tables live under the prefix xplan_ (MariaDB) and the schema xplan (PostgreSQL),
# are rebuilt on every run with fixed contents, and are analysed so that the plans are stable.
set -euo pipefail
cd "$(dirname "$0")"
: "${TEST_MYSQL_HOST:?source the environment of the test servers first}"

# The clients take the passwords from the environment: a command line is for every account to see.
my() {
    MYSQL_PWD="$TEST_MYSQL_PASSWORD" mariadb --skip-ssl -h"$TEST_MYSQL_HOST" -P"$TEST_MYSQL_PORT" -u"$TEST_MYSQL_USER" \
        "$TEST_MYSQL_DB" "$@"
}
pg() {
    PGPASSWORD="$TEST_PG_PASSWORD" PGCLIENTENCODING=UTF8 PGOPTIONS="-c client_min_messages=warning" psql -X -q -v ON_ERROR_STOP=1 \
        -h "$TEST_PG_HOST" -p "$TEST_PG_PORT" -U "$TEST_PG_USER" "$TEST_PG_DB" "$@"
}

my <<'SQL'
DROP TABLE IF EXISTS xplan_items, xplan_orders, xplan_customers, xplan_tree;
CREATE TABLE xplan_customers (id INT PRIMARY KEY, region VARCHAR(16), name VARCHAR(32),
    KEY region (region)) ENGINE=InnoDB;
CREATE TABLE xplan_orders (id INT PRIMARY KEY, customer_id INT, amount INT, note VARCHAR(32),
    KEY customer (customer_id)) ENGINE=InnoDB;
CREATE TABLE xplan_items (id INT PRIMARY KEY, order_id INT, sku INT, qty INT,
    KEY ord (order_id)) ENGINE=InnoDB;
CREATE TABLE xplan_tree (id INT PRIMARY KEY, parent INT) ENGINE=InnoDB;
INSERT INTO xplan_customers
    SELECT seq, ELT(1 + seq % 4, 'north', 'south', 'east', 'west'), CONCAT('c', seq)
    FROM seq_1_to_500;
INSERT INTO xplan_orders SELECT seq, 1 + seq % 500, seq % 97, CONCAT('n', seq % 13)
    FROM seq_1_to_5000;
INSERT INTO xplan_items SELECT seq, 1 + seq % 5000, seq % 211, 1 + seq % 5 FROM seq_1_to_20000;
INSERT INTO xplan_tree SELECT seq, IF(seq = 1, NULL, seq DIV 2) FROM seq_1_to_200;
ANALYZE TABLE xplan_customers, xplan_orders, xplan_items, xplan_tree;
SQL

# name|statement
mysql_cases=(
    "ref_single|SELECT * FROM xplan_orders WHERE customer_id = 5"
    "join2|SELECT c.name, o.amount FROM xplan_customers c JOIN xplan_orders o ON o.customer_id = c.id WHERE c.region = 'north'"
    "join3|SELECT c.name, o.amount, i.qty FROM xplan_customers c JOIN xplan_orders o ON o.customer_id = c.id JOIN xplan_items i ON i.order_id = o.id WHERE c.id < 20"
    "block_nl|SELECT c.name, o.note FROM xplan_customers c JOIN xplan_orders o ON o.note = c.name WHERE c.region = 'east'"
    "order_by|SELECT * FROM xplan_orders ORDER BY amount LIMIT 10"
    "group_by|SELECT note, COUNT(*) FROM xplan_orders GROUP BY note"
    "distinct|SELECT DISTINCT amount FROM xplan_orders"
    "derived|SELECT d.customer_id, d.s FROM (SELECT customer_id, SUM(amount) s FROM xplan_orders GROUP BY customer_id) d WHERE d.s > 1000"
    "in_materialize|SELECT * FROM xplan_customers WHERE name IN (SELECT note FROM xplan_orders WHERE amount > 50)"
    "dependent|SELECT c.id, (SELECT MAX(o.amount) FROM xplan_orders o WHERE o.customer_id = c.id) m FROM xplan_customers c WHERE c.region = 'west'"
    "union|SELECT id FROM xplan_customers WHERE region = 'north' UNION SELECT customer_id FROM xplan_orders WHERE amount = 3"
    "recursive_cte|WITH RECURSIVE r AS (SELECT id, parent FROM xplan_tree WHERE id = 1 UNION ALL SELECT t.id, t.parent FROM xplan_tree t JOIN r ON t.parent = r.id) SELECT * FROM r"
    "window|SELECT id, ROW_NUMBER() OVER (PARTITION BY customer_id ORDER BY amount) rn FROM xplan_orders"
    "weedout|SET STATEMENT optimizer_switch='materialization=off,firstmatch=off,loosescan=off' FOR EXPLAIN_PLACEHOLDER SELECT * FROM xplan_customers WHERE id IN (SELECT customer_id FROM xplan_orders WHERE amount = 7)"
    "select_1|SELECT 1"
    "where_false|SELECT * FROM xplan_customers WHERE 1=0"
)

for c in "${mysql_cases[@]}"; do
    name="${c%%|*}"
    sql="${c#*|}"
    if [[ "$sql" == *EXPLAIN_PLACEHOLDER* ]]; then
        json_sql="${sql/EXPLAIN_PLACEHOLDER/EXPLAIN FORMAT=JSON}"
        table_sql="${sql/EXPLAIN_PLACEHOLDER/EXPLAIN}"
    else
        json_sql="EXPLAIN FORMAT=JSON $sql"
        table_sql="EXPLAIN $sql"
    fi
    my --batch --raw --skip-column-names -e "$json_sql" > "$name.json"
    my --batch --raw -e "$table_sql" > "$name.tsv"
    echo "captured $name"
done

pg <<'SQL'
DROP SCHEMA IF EXISTS xplan CASCADE;
CREATE SCHEMA xplan;
SET search_path = xplan;
CREATE TABLE customers (id int PRIMARY KEY, region text, name text);
CREATE TABLE orders (id int PRIMARY KEY, customer_id int, amount int, note text);
CREATE INDEX orders_customer ON orders (customer_id);
INSERT INTO customers SELECT g, (ARRAY['north','south','east','west'])[1 + g % 4], 'c' || g
    FROM generate_series(1, 500) g;
INSERT INTO orders SELECT g, 1 + g % 500, g % 97, 'n' || (g % 13) FROM generate_series(1, 5000) g;
CREATE TABLE events (id int, day int, payload text) PARTITION BY RANGE (day);
DO $$ BEGIN
    FOR i IN 0..39 LOOP
        EXECUTE format('CREATE TABLE events_%s PARTITION OF events FOR VALUES FROM (%s) TO (%s)',
                       i, i * 10, i * 10 + 10);
    END LOOP;
END $$;
INSERT INTO events SELECT g, g % 400, 'p' || g FROM generate_series(1, 4000) g;
ANALYZE customers, orders, events;
SQL

# name|EXPLAIN options|statement
pg_cases=(
    "plain|FORMAT JSON|SELECT * FROM xplan.orders WHERE customer_id = 5"
    "analyze_buffers|ANALYZE, BUFFERS, FORMAT JSON|SELECT * FROM xplan.orders WHERE customer_id = 5"
    "hash_join|FORMAT JSON|SELECT c.name, o.amount FROM xplan.customers c JOIN xplan.orders o ON o.customer_id = c.id WHERE c.region = 'north'"
    "append_partitions|FORMAT JSON|SELECT count(*) FROM xplan.events WHERE payload LIKE 'p1%'"
)
for c in "${pg_cases[@]}"; do
    name="${c%%|*}"
    rest="${c#*|}"
    options="${rest%%|*}"
    sql="${rest#*|}"
    # ANALYZE timings differ on every run; the fixture keeps them as they came.
    pg -A -t -c "EXPLAIN ($options) $sql" > "pg_$name.json"
    echo "captured pg_$name"
done
