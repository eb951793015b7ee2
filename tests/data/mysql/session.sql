SELECT 1;
SELECT id, name, price, at FROM rec_fixture ORDER BY id;
SELECT * FROM rec_no_such_table;
INSERT INTO rec_fixture (id, name) VALUES (10, 'ten');
DELETE FROM rec_fixture WHERE id >= 4;
CALL rec_two();
use tessivo
LOAD DATA LOCAL INFILE '/tmp/rec/infile.csv' INTO TABLE rec_fixture FIELDS TERMINATED BY ',' (id, name, price);
DELETE FROM rec_fixture WHERE id >= 4;
SELECT REPEAT('x', 3000) AS big;
SELECT 'a?b' AS q, NULL AS n;
