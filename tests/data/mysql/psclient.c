/* Drives the binary protocol for the fixture prepared.bin (see README): prepared statements of
 * several types, long data, a cursor fetched in portions with a PING and a PREPARE while it is
 * open, MariaDB's execute-direct, a reset and a change of user.
 *   cc psclient.c -o psclient $(pkg-config --cflags --libs libmariadb)
 *   psclient HOST PORT USER PASSWORD DB */
#include <mysql.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void fail(MYSQL* m, MYSQL_STMT* s, const char* what)
{
    fprintf(stderr, "%s: %s\n", what, s ? mysql_stmt_error(s) : mysql_error(m));
    exit(1);
}

int main(int argc, char** argv)
{
    if (argc != 6)
        return 2;
    MYSQL* m = mysql_init(NULL);
    my_bool off = 0;
    mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &off);
    if (!mysql_real_connect(m, argv[1], argv[3], argv[4], argv[5], atoi(argv[2]), NULL, 0))
        fail(m, NULL, "connect");

    /* Every parameter type through one statement. */
    MYSQL_STMT* s = mysql_stmt_init(m);
    const char* sql = "SELECT ?, ?, ?, ?, ?, ?, ? /* ? */, '?'";
    if (mysql_stmt_prepare(s, sql, strlen(sql)))
        fail(m, s, "prepare");
    long long ll = -42;
    unsigned int ui = 4000000000u;
    double d = 0.1;
    float f = 1.5f;
    char str[] = "it's";
    unsigned long strLen = 4;
    MYSQL_TIME t = {2024, 1, 5, 6, 7, 8, 5, 0, MYSQL_TIMESTAMP_DATETIME};
    char isNull = 1;
    MYSQL_BIND b[7];
    memset(b, 0, sizeof b);
    b[0].buffer_type = MYSQL_TYPE_LONGLONG;
    b[0].buffer = &ll;
    b[1].buffer_type = MYSQL_TYPE_LONG;
    b[1].buffer = &ui;
    b[1].is_unsigned = 1;
    b[2].buffer_type = MYSQL_TYPE_DOUBLE;
    b[2].buffer = &d;
    b[3].buffer_type = MYSQL_TYPE_FLOAT;
    b[3].buffer = &f;
    b[4].buffer_type = MYSQL_TYPE_STRING;
    b[4].buffer = str;
    b[4].length = &strLen;
    b[5].buffer_type = MYSQL_TYPE_DATETIME;
    b[5].buffer = &t;
    b[6].buffer_type = MYSQL_TYPE_LONG;
    b[6].is_null = &isNull;
    if (mysql_stmt_bind_param(s, b) || mysql_stmt_execute(s) || mysql_stmt_store_result(s))
        fail(m, s, "execute types");
    mysql_stmt_free_result(s);
    ll = 7;
    if (mysql_stmt_execute(s) || mysql_stmt_store_result(s))
        fail(m, s, "execute again");
    mysql_stmt_close(s);

    /* Long data for a BLOB parameter. */
    s = mysql_stmt_init(m);
    sql = "SELECT LENGTH(?)";
    if (mysql_stmt_prepare(s, sql, strlen(sql)))
        fail(m, s, "prepare long data");
    MYSQL_BIND lb;
    memset(&lb, 0, sizeof lb);
    lb.buffer_type = MYSQL_TYPE_BLOB;
    if (mysql_stmt_bind_param(s, &lb) || mysql_stmt_send_long_data(s, 0, "ab\n", 3)
        || mysql_stmt_send_long_data(s, 0, "cd", 2) || mysql_stmt_execute(s)
        || mysql_stmt_store_result(s))
        fail(m, s, "long data");
    mysql_stmt_close(s);

    /* A cursor fetched two rows at a time; a PING and a PREPARE while it is open. */
    s = mysql_stmt_init(m);
    unsigned long cursor = CURSOR_TYPE_READ_ONLY;
    unsigned long prefetch = 2;
    mysql_stmt_attr_set(s, STMT_ATTR_CURSOR_TYPE, &cursor);
    mysql_stmt_attr_set(s, STMT_ATTR_PREFETCH_ROWS, &prefetch);
    sql = "SELECT id, name FROM rec_fixture ORDER BY id";
    if (mysql_stmt_prepare(s, sql, strlen(sql)) || mysql_stmt_execute(s))
        fail(m, s, "cursor");
    if (mysql_stmt_fetch(s))
        fail(m, s, "fetch 1");
    if (mysql_ping(m))
        fail(m, NULL, "ping");
    MYSQL_STMT* other = mysql_stmt_init(m);
    sql = "SELECT 2";
    if (mysql_stmt_prepare(other, sql, strlen(sql)))
        fail(m, other, "prepare while open");
    int rc;
    while ((rc = mysql_stmt_fetch(s)) == 0) {
    }
    if (rc != MYSQL_NO_DATA)
        fail(m, s, "fetch");
    mysql_stmt_close(s);
    if (mysql_stmt_execute(other) || mysql_stmt_store_result(other))
        fail(m, other, "execute other");
    mysql_stmt_close(other);

    /* Execute-direct: PREPARE and EXECUTE(id -1) sent together. */
    s = mysql_stmt_init(m);
    unsigned int prebind = 1;
    mysql_stmt_attr_set(s, STMT_ATTR_PREBIND_PARAMS, &prebind);
    ll = 99;
    memset(b, 0, sizeof b);
    b[0].buffer_type = MYSQL_TYPE_LONGLONG;
    b[0].buffer = &ll;
    mysql_stmt_bind_param(s, b);
    sql = "SELECT ? + 1";
    if (mariadb_stmt_execute_direct(s, sql, strlen(sql)) || mysql_stmt_store_result(s))
        fail(m, s, "execute direct");
    mysql_stmt_close(s);

    if (mysql_query(m, "SELECT * FROM rec_no_such_table") == 0)
        fail(m, NULL, "error expected");
    if (mysql_reset_connection(m))
        fail(m, NULL, "reset");
    if (mysql_change_user(m, argv[3], argv[4], argv[5]))
        fail(m, NULL, "change user");
    if (mysql_query(m, "SELECT 3"))
        fail(m, NULL, "query after change user");
    mysql_free_result(mysql_store_result(m));
    mysql_close(m);
    return 0;
}
