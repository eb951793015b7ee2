-- A "3.0" archive whose tables were written with upper-case column names: SQLite matches column
-- names without regard to case, so queries.ERROR is the error column and must not be added twice.
CREATE TABLE system (version_compatible VARCHAR);
INSERT INTO system VALUES('3.0');
CREATE TABLE sessions (ID VARCHAR PRIMARY KEY, DATETIME VARCHAR, DB VARCHAR, USER VARCHAR, QUERIES VARCHAR, ELAPSED VARCHAR, ROWS VARCHAR, RECEIVEDKB VARCHAR, COMMENT VARCHAR);
CREATE TABLE queries (ID VARCHAR, NUM INT, TIME VARCHAR, TIMEALL VARCHAR, GREAT VARCHAR, ROWS VARCHAR, SEND VARCHAR, GET VARCHAR, QUERY VARCHAR, DB VARCHAR, ERROR VARCHAR, PRIMARY KEY (ID, NUM));
INSERT INTO sessions VALUES ('0000020', '05.05.22 05:05', 'x', 'y', '1', '00:00:00.001', '0', '0.000', '');
INSERT INTO queries VALUES ('0000020', 1, '1', '100.0', '100', '0', '0', '0', 'SELECT 1', 'x', '1');
