-- An archive from before the format had a version: no system table and no error columns.
-- Statements end at the end of a line with ';'.
CREATE TABLE sessions (id VARCHAR PRIMARY KEY, datetime VARCHAR, db VARCHAR, user VARCHAR, queries VARCHAR, elapsed VARCHAR, rows VARCHAR, receivedKb VARCHAR, comment VARCHAR);
CREATE TABLE queries (id VARCHAR, num INT, time VARCHAR, timeAll VARCHAR, great VARCHAR, rows VARCHAR, send VARCHAR, get VARCHAR, query VARCHAR, db VARCHAR, PRIMARY KEY (id, num));
INSERT INTO sessions VALUES ('0000007', '03.02.21 09:15', 'shop', 'app', '3', '00:00:02.250', '12', '1,234.500', 'nightly import');
INSERT INTO sessions VALUES ('0000012', '04.02.21 10:00', 'crm', 'report', '1', '00:01:00.000', '0', '0.125', '');
INSERT INTO queries VALUES ('0000007', 1, '10.5', '25.0', '50', '10', '1.5', '0.25', 'SELECT * FROM orders WHERE note = ''it''''s''', 'shop');
INSERT INTO queries VALUES ('0000007', 2, '21', '50.0', '100', '2', '1233', '0.5', 'UPDATE stock SET n = n - 1', 'shop');
INSERT INTO queries VALUES ('0000007', 3, '10.5', '25.0', '50', '0', '0', '0.125', 'COMMIT', 'shop');
INSERT INTO queries VALUES ('0000012', 1, '0.4', '100.0', '40', '0', '0.125', '0.0625', 'SELECT 1', 'crm');
