/* A small libmariadb client for what the command-line client does not send: a read-only cursor
 * fetched in small steps, long data sent in pieces, a change of user, MariaDB's execute-direct
 * (prepare and execute in one round trip) and prepares the server refuses.
 *
 *   MYSQL_PWD=PASSWORD mariadbclient HOST PORT USER DATABASE SCENARIO
 *
 * The password comes from the environment: a command line is for every local account to see.
 * Prints "thread N" (the server's connection id) first, then one line per result, and exits
 * with 0 when every step succeeded. Plain traffic only: the proxy's analyser reads it. */

#include <mysql.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failed(MYSQL* db, MYSQL_STMT* stmt, const char* step)
{
    fprintf(stderr, "%s: %s\n", step, stmt ? mysql_stmt_error(stmt) : mysql_error(db));
    return 1;
}

/* A cursor over 100 rows fetched 7 at a time: COM_STMT_FETCH round trips. */
static int cursor(MYSQL* db)
{
    MYSQL_STMT* stmt = mysql_stmt_init(db);
    const char* sql = "SELECT seq FROM seq_1_to_100";
    unsigned long type = CURSOR_TYPE_READ_ONLY;
    unsigned long prefetch = 7;
    long long value = 0;
    long long sum = 0;
    MYSQL_BIND out;
    int rows = 0;
    if (mysql_stmt_prepare(stmt, sql, (unsigned long)strlen(sql)))
        return failed(db, stmt, "prepare");
    mysql_stmt_attr_set(stmt, STMT_ATTR_CURSOR_TYPE, &type);
    mysql_stmt_attr_set(stmt, STMT_ATTR_PREFETCH_ROWS, &prefetch);
    if (mysql_stmt_execute(stmt))
        return failed(db, stmt, "execute");
    memset(&out, 0, sizeof out);
    out.buffer_type = MYSQL_TYPE_LONGLONG;
    out.buffer = &value;
    if (mysql_stmt_bind_result(stmt, &out))
        return failed(db, stmt, "bind");
    while (mysql_stmt_fetch(stmt) == 0) {
        ++rows;
        sum += value;
    }
    printf("cursor rows %d sum %lld\n", rows, sum);
    mysql_stmt_close(stmt);
    return rows == 100 ? 0 : 1;
}

/* One parameter sent as long data in three pieces. */
static int longData(MYSQL* db)
{
    MYSQL_STMT* stmt = mysql_stmt_init(db);
    const char* sql = "SELECT LENGTH(?)";
    MYSQL_BIND in;
    long long length = 0;
    MYSQL_BIND out;
    char piece[1000];
    int i;
    memset(piece, 'a', sizeof piece);
    if (mysql_stmt_prepare(stmt, sql, (unsigned long)strlen(sql)))
        return failed(db, stmt, "prepare");
    memset(&in, 0, sizeof in);
    in.buffer_type = MYSQL_TYPE_STRING;
    if (mysql_stmt_bind_param(stmt, &in))
        return failed(db, stmt, "bind");
    for (i = 0; i < 3; ++i)
        if (mysql_stmt_send_long_data(stmt, 0, piece, sizeof piece))
            return failed(db, stmt, "long data");
    if (mysql_stmt_execute(stmt))
        return failed(db, stmt, "execute");
    memset(&out, 0, sizeof out);
    out.buffer_type = MYSQL_TYPE_LONGLONG;
    out.buffer = &length;
    mysql_stmt_bind_result(stmt, &out);
    if (mysql_stmt_fetch(stmt))
        return failed(db, stmt, "fetch");
    printf("long data %lld\n", length);
    mysql_stmt_close(stmt);
    return length == 3000 ? 0 : 1;
}

static int changeUser(MYSQL* db, const char* user, const char* password, const char* database)
{
    if (mysql_query(db, "SELECT 'before change'"))
        return failed(db, NULL, "query");
    mysql_free_result(mysql_store_result(db));
    if (mysql_change_user(db, user, password, database))
        return failed(db, NULL, "change user");
    if (mysql_query(db, "SELECT 'after change'"))
        return failed(db, NULL, "query");
    mysql_free_result(mysql_store_result(db));
    printf("changed user\n");
    return 0;
}

/* Prepare and execute in one round trip. */
static int executeDirect(MYSQL* db)
{
    MYSQL_STMT* stmt = mysql_stmt_init(db);
    int parameter = 41;
    long long result = 0;
    MYSQL_BIND in;
    MYSQL_BIND out;
    unsigned int count = 1;
    memset(&in, 0, sizeof in);
    in.buffer_type = MYSQL_TYPE_LONG;
    in.buffer = &parameter;
    mysql_stmt_attr_set(stmt, STMT_ATTR_PREBIND_PARAMS, &count);
    if (mysql_stmt_bind_param(stmt, &in))
        return failed(db, stmt, "bind");
    if (mariadb_stmt_execute_direct(stmt, "SELECT ? + 1", (size_t)-1))
        return failed(db, stmt, "execute direct");
    memset(&out, 0, sizeof out);
    out.buffer_type = MYSQL_TYPE_LONGLONG;
    out.buffer = &result;
    mysql_stmt_bind_result(stmt, &out);
    if (mysql_stmt_fetch(stmt))
        return failed(db, stmt, "fetch");
    printf("direct %lld\n", result);
    mysql_stmt_close(stmt);
    return result == 42 ? 0 : 1;
}

/* Two prepares the server refuses (an unknown table, a syntax error), then one it accepts,
 * executed twice. Succeeds when exactly the first two fail. */
static int refusedPrepares(MYSQL* db)
{
    const char* refused[] = {"SELECT * FROM tessivo_no_such_table WHERE id = ?", "SELEC ?"};
    MYSQL_STMT* stmt;
    int parameter = 0;
    MYSQL_BIND in;
    int i;
    for (i = 0; i < 2; ++i) {
        stmt = mysql_stmt_init(db);
        if (!mysql_stmt_prepare(stmt, refused[i], (unsigned long)-1))
            return failed(db, stmt, "prepare that should fail");
        printf("refused %s\n", mysql_stmt_sqlstate(stmt));
        mysql_stmt_close(stmt);
    }
    stmt = mysql_stmt_init(db);
    if (mysql_stmt_prepare(stmt, "SELECT ?", (unsigned long)-1))
        return failed(db, stmt, "prepare");
    memset(&in, 0, sizeof in);
    in.buffer_type = MYSQL_TYPE_LONG;
    in.buffer = &parameter;
    for (i = 0; i < 2; ++i) {
        parameter = i + 1;
        if (mysql_stmt_bind_param(stmt, &in) || mysql_stmt_execute(stmt)
            || mysql_stmt_store_result(stmt))
            return failed(db, stmt, "execute");
        mysql_stmt_free_result(stmt);
    }
    mysql_stmt_close(stmt);
    printf("executed twice\n");
    return 0;
}

int main(int argc, char** argv)
{
    MYSQL* db;
    my_bool off = 0;
    const char* scenario;
    const char* password = getenv("MYSQL_PWD");
    if (argc != 6 || password == NULL) {
        fprintf(stderr,
                "usage: MYSQL_PWD=PASSWORD mariadbclient HOST PORT USER DATABASE SCENARIO\n");
        return 2;
    }
    scenario = argv[5];
    db = mysql_init(NULL);
    mysql_optionsv(db, MYSQL_OPT_SSL_ENFORCE, &off);
    mysql_optionsv(db, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &off);
    if (!mysql_real_connect(db, argv[1], argv[3], password, argv[4], (unsigned)atoi(argv[2]), NULL,
                            0))
        return failed(db, NULL, "connect");
    printf("thread %lu\n", mysql_thread_id(db));
    if (strcmp(scenario, "cursor") == 0)
        return cursor(db) || (mysql_close(db), 0);
    if (strcmp(scenario, "longdata") == 0)
        return longData(db) || (mysql_close(db), 0);
    if (strcmp(scenario, "changeuser") == 0)
        return changeUser(db, argv[3], password, argv[4]) || (mysql_close(db), 0);
    if (strcmp(scenario, "direct") == 0)
        return executeDirect(db) || (mysql_close(db), 0);
    if (strcmp(scenario, "refusedprepare") == 0)
        return refusedPrepares(db) || (mysql_close(db), 0);
    fprintf(stderr, "unknown scenario %s\n", scenario);
    return 2;
}
