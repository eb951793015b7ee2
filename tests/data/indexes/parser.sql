-- Tables for the query subset parser's statements: every statement the parser accepts in its
-- test table must also pass EXPLAIN on these.
CREATE TABLE t (id INT NOT NULL PRIMARY KEY, a INT, b INT, x INT, y INT, z INT, aid INT, pid INT,
    nm VARCHAR(20) CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci, created DATE) ENGINE=InnoDB;
CREATE TABLE a LIKE t;
CREATE TABLE b LIKE t;
CREATE TABLE c LIKE t;
CREATE TABLE `we``ird` LIKE t;
