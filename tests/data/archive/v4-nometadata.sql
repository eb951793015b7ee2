-- A "4.0" archive written before the metadata tables existed.
CREATE TABLE system (version_compatible VARCHAR);
INSERT INTO system VALUES('4.0');
CREATE TABLE sessions (id VARCHAR PRIMARY KEY, datetime VARCHAR, db VARCHAR, user VARCHAR, queries VARCHAR, elapsed VARCHAR, rows VARCHAR, receivedKb VARCHAR, comment VARCHAR, error VARCHAR);
CREATE TABLE queries (id VARCHAR, num INT, time VARCHAR, timeAll VARCHAR, great VARCHAR, rows VARCHAR, send VARCHAR, get VARCHAR, query VARCHAR, db VARCHAR, error VARCHAR, PRIMARY KEY (id, num));
INSERT INTO sessions VALUES ('0000101', '20.03.23 08:30', 'erp', 'batch', '2', '00:00:01.000', '7', '3.500', '', 'no');
INSERT INTO queries VALUES ('0000101', 1, '1', '20.0', '25', '3', '1.5', '0.25', 'SELECT a FROM b', 'erp', '0');
INSERT INTO queries VALUES ('0000101', 2, '4', '80.0', '100', '4', '2', '0.25', 'SELECT c FROM d', 'erp', '1');
