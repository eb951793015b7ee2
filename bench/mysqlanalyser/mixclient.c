/* Drives the mixed workload recorded in mixed.bin (see record.sh): per round three point selects
 * as text, three as executes of one prepared statement, and a 20-row range read once as text and
 * once prepared. Every result is read to its end.
 *   cc mixclient.c -o mixclient $(pkg-config --cflags --libs libmariadb)
 *   MYSQL_PWD=PASSWORD mixclient HOST PORT USER DB ROUNDS
 * The password comes from the environment: a command line is for every local account to see. */
#include <mysql.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void fail(MYSQL* m, MYSQL_STMT* s, const char* what)
{
    fprintf(stderr, "%s: %s\n", what, s ? mysql_stmt_error(s) : mysql_error(m));
    exit(1);
}

static void text(MYSQL* m, const char* sql)
{
    if (mysql_query(m, sql))
        fail(m, NULL, sql);
    MYSQL_RES* r = mysql_store_result(m);
    if (!r)
        fail(m, NULL, "store");
    mysql_free_result(r);
}

static MYSQL_STMT* prepare(MYSQL* m, const char* sql)
{
    MYSQL_STMT* s = mysql_stmt_init(m);
    if (mysql_stmt_prepare(s, sql, strlen(sql)))
        fail(m, s, "prepare");
    return s;
}

static void execute(MYSQL* m, MYSQL_STMT* s, int* values, int count)
{
    MYSQL_BIND b[2];
    memset(b, 0, sizeof b);
    for (int i = 0; i < count; ++i) {
        b[i].buffer_type = MYSQL_TYPE_LONG;
        b[i].buffer = &values[i];
    }
    if (mysql_stmt_bind_param(s, b) || mysql_stmt_execute(s) || mysql_stmt_store_result(s))
        fail(m, s, "execute");
    mysql_stmt_free_result(s);
}

int main(int argc, char** argv)
{
    const char* password = getenv("MYSQL_PWD");
    if (argc != 6 || password == NULL)
        return 2;
    MYSQL* m = mysql_init(NULL);
    my_bool off = 0;
    mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &off);
    if (!mysql_real_connect(m, argv[1], argv[3], password, argv[4], atoi(argv[2]), NULL, 0))
        fail(m, NULL, "connect");
    const int rounds = atoi(argv[5]);
    MYSQL_STMT* point = prepare(m, "SELECT c FROM bench_mix WHERE id = ?");
    MYSQL_STMT* range = prepare(m, "SELECT id, k, c FROM bench_mix WHERE id BETWEEN ? AND ?");
    char sql[128];
    for (int i = 0; i < rounds; ++i) {
        for (int k = 0; k < 3; ++k) {
            snprintf(sql, sizeof sql, "SELECT c FROM bench_mix WHERE id = %d",
                     (i * 7 + k) % 1000 + 1);
            text(m, sql);
        }
        for (int k = 0; k < 3; ++k) {
            int id = (i * 11 + k) % 1000 + 1;
            execute(m, point, &id, 1);
        }
        int from = (i * 13) % 980 + 1;
        snprintf(sql, sizeof sql, "SELECT id, k, c FROM bench_mix WHERE id BETWEEN %d AND %d", from,
                 from + 19);
        text(m, sql);
        int bounds[2] = {from, from + 19};
        execute(m, range, bounds, 2);
    }
    mysql_stmt_close(point);
    mysql_stmt_close(range);
    mysql_close(m);
    return 0;
}
