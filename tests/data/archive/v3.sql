-- A "3.0" archive: versioned, statements with their error flag, sessions without a status.
CREATE TABLE system (version_compatible VARCHAR);
INSERT INTO system VALUES('3.0');
CREATE TABLE sessions (id VARCHAR PRIMARY KEY, datetime VARCHAR, db VARCHAR, user VARCHAR, queries VARCHAR, elapsed VARCHAR, rows VARCHAR, receivedKb VARCHAR, comment VARCHAR);
CREATE TABLE queries (id VARCHAR, num INT, time VARCHAR, timeAll VARCHAR, great VARCHAR, rows VARCHAR, send VARCHAR, get VARCHAR, query VARCHAR, db VARCHAR, error VARCHAR, PRIMARY KEY (id, num));
INSERT INTO sessions VALUES ('0000031', '11.06.22 14:02', 'шоп', 'łukasz', '2', '00:00:00.900', '1', '0.750', 'слабый индекс');
INSERT INTO sessions VALUES ('0000032', '11.06.22 14:05', '', 'root', '0', '00:00:00.010', '0', '0.000', '');
INSERT INTO queries VALUES ('0000031', 1, '300', '33.3333333333333', '50', '1', '0.5', '0.125', 'SELECT "名前" FROM `顧客` WHERE x = ''é''', 'шоп', '0');
INSERT INTO queries VALUES ('0000031', 2, '600', '66.6666666666667', '100', '0', '0.25', '0.125', 'DELETE FROM t WHERE id = 1', 'шоп', '1');
