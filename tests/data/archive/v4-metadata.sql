-- A "4.0" archive with the metadata tables as they were before session_metadata counted the
-- statements not kept: a MariaDB session and a PostgreSQL one whose login failed.
CREATE TABLE system (version_compatible VARCHAR);
INSERT INTO system VALUES('4.0');
CREATE TABLE sessions (id VARCHAR PRIMARY KEY, datetime VARCHAR, db VARCHAR, user VARCHAR, queries VARCHAR, elapsed VARCHAR, rows VARCHAR, receivedKb VARCHAR, comment VARCHAR, error VARCHAR);
CREATE TABLE queries (id VARCHAR, num INT, time VARCHAR, timeAll VARCHAR, great VARCHAR, rows VARCHAR, send VARCHAR, get VARCHAR, query VARCHAR, db VARCHAR, error VARCHAR, PRIMARY KEY (id, num));
CREATE TABLE session_metadata (id TEXT PRIMARY KEY,dbtype INTEGER,capturestatus TEXT,auth INTEGER,authknown INTEGER);
CREATE TABLE query_metadata (id TEXT,num INTEGER,sqlstate TEXT,mode TEXT,PRIMARY KEY(id,num));
CREATE TRIGGER delete_session_metadata AFTER DELETE ON sessions BEGIN DELETE FROM session_metadata WHERE id=OLD.id; END;
CREATE TRIGGER delete_query_metadata AFTER DELETE ON queries BEGIN DELETE FROM query_metadata WHERE id=OLD.id AND num=OLD.num; END;
INSERT INTO sessions VALUES ('0000201', '21.03.23 09:15', 'shop', 'app', '2', '00:00:02.000', '5', '2.500', 'before the count', 'yes');
INSERT INTO session_metadata VALUES ('0000201', 0, '', 1, 1);
INSERT INTO queries VALUES ('0000201', 1, '1', '50.0', '100', '2', '1.25', '0.25', 'SELECT a FROM b', 'shop', '0');
INSERT INTO query_metadata VALUES ('0000201', 1, '', 'simple');
INSERT INTO queries VALUES ('0000201', 2, '1', '50.0', '100', '3', '1.25', '0.25', 'SELECT c FROM d', 'shop', '0');
INSERT INTO query_metadata VALUES ('0000201', 2, '', 'simple');
INSERT INTO sessions VALUES ('0000202', '21.03.23 09:16', '', 'app', '0', '00:00:00.100', '0', '0.000', '', 'no');
INSERT INTO session_metadata VALUES ('0000202', 3, '', 0, 1);
