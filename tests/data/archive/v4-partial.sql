-- What the earlier upgrade made of an archive without a version: marked "4.0", queries.error
-- added, but sessions still without its error column, so every later save failed.
CREATE TABLE sessions (id VARCHAR PRIMARY KEY, datetime VARCHAR, db VARCHAR, user VARCHAR, queries VARCHAR, elapsed VARCHAR, rows VARCHAR, receivedKb VARCHAR, comment VARCHAR);
CREATE TABLE queries (id VARCHAR, num INT, time VARCHAR, timeAll VARCHAR, great VARCHAR, rows VARCHAR, send VARCHAR, get VARCHAR, query VARCHAR, db VARCHAR, PRIMARY KEY (id, num));
INSERT INTO sessions VALUES ('0000003', '01.01.20 00:00', 'test', 'dev', '1', '00:00:00.500', '5', '2.000', 'kept');
INSERT INTO queries VALUES ('0000003', 1, '5', '100.0', '5', '5', '2', '0.5', 'SELECT * FROM t', 'test');
CREATE TABLE system (version_compatible VARCHAR);
INSERT INTO system VALUES('4.0');
ALTER TABLE queries ADD error VARCHAR;
