/* A small libpq client for the capture tests: what psql and pgbench do not send.
 *
 *   pgclient pipeline CONNINFO
 *       Pipeline mode: group 1 binds "x" to an int parameter (the Bind fails), group 2 selects 2;
 *       both groups are sent before any answer is read. Prints one line per result.
 *   pgclient cancel CONNINFO [PROBE_CONNINFO]
 *       Runs SELECT pg_sleep(30), cancels it through PQcancel as soon as the server reports it
 *       running (asked on a second connection, by default the same CONNINFO), and prints the
 *       SQLSTATE the statement ended with.
 *
 * Exit code 0 when the server answered as expected, 1 otherwise.
 */
#include <libpq-fe.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>

static int fail(PGconn* conn, const char* what)
{
    fprintf(stderr, "%s: %s\n", what, conn ? PQerrorMessage(conn) : "");
    if (conn)
        PQfinish(conn);
    return 1;
}

static const char* sqlstate(const PGresult* res)
{
    const char* s = PQresultErrorField(res, PG_DIAG_SQLSTATE);
    return s ? s : "";
}

static int pipeline(PGconn* conn)
{
    const char* bad[1] = {"x"};
    if (!PQenterPipelineMode(conn))
        return fail(conn, "enter pipeline");
    if (!PQsendQueryParams(conn, "SELECT $1::int AS first", 1, NULL, bad, NULL, NULL, 0)
        || !PQpipelineSync(conn)
        || !PQsendQueryParams(conn, "SELECT 2 AS second", 0, NULL, NULL, NULL, NULL, 0)
        || !PQpipelineSync(conn))
        return fail(conn, "send");

    /* Group 1: a failed result, then NULL, then the sync. Group 2: tuples, NULL, sync. */
    int syncs = 0;
    int ok = 1;
    while (syncs < 2) {
        PGresult* res = PQgetResult(conn);
        if (!res)
            continue;
        switch (PQresultStatus(res)) {
        case PGRES_PIPELINE_SYNC:
            ++syncs;
            printf("sync\n");
            break;
        case PGRES_FATAL_ERROR:
            printf("error %s\n", sqlstate(res));
            ok = ok && syncs == 0 && strcmp(sqlstate(res), "22P02") == 0;
            break;
        case PGRES_TUPLES_OK:
            printf("rows %d value %s\n", PQntuples(res), PQgetvalue(res, 0, 0));
            ok = ok && syncs == 1 && strcmp(PQgetvalue(res, 0, 0), "2") == 0;
            break;
        default:
            printf("status %s\n", PQresStatus(PQresultStatus(res)));
            ok = 0;
            break;
        }
        PQclear(res);
    }
    if (!PQexitPipelineMode(conn))
        return fail(conn, "exit pipeline");
    PQfinish(conn);
    return ok ? 0 : 1;
}

/* True once the server lists our sleeping statement as active. Runs on a second connection. */
static int sleeping(PGconn* probe, int pid)
{
    char sql[256];
    snprintf(sql, sizeof sql,
             "SELECT 1 FROM pg_stat_activity WHERE pid = %d AND state = 'active' "
             "AND wait_event = 'PgSleep'",
             pid);
    PGresult* res = PQexec(probe, sql);
    const int found = PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1;
    PQclear(res);
    return found;
}

static int cancel(PGconn* conn, const char* conninfo)
{
    PGconn* probe = PQconnectdb(conninfo);
    if (PQstatus(probe) != CONNECTION_OK)
        return fail(probe, "probe connect");
    const int pid = PQbackendPID(conn);
    if (!PQsendQuery(conn, "SELECT pg_sleep(30)"))
        return fail(conn, "send");
    /* Bounded: 30 s of probing at most, each probe a round trip to the server. */
    int tries = 0;
    while (!sleeping(probe, pid)) {
        if (++tries > 30000)
            return fail(conn, "never saw the statement running");
    }
    PQfinish(probe);
    PGcancel* c = PQgetCancel(conn);
    char err[256];
    if (!c || !PQcancel(c, err, sizeof err)) {
        fprintf(stderr, "cancel: %s\n", err);
        return 1;
    }
    PQfreeCancel(c);
    const char* state = "";
    PGresult* res;
    int ok = 0;
    while ((res = PQgetResult(conn)) != NULL) {
        state = sqlstate(res);
        printf("status %s %s\n", PQresStatus(PQresultStatus(res)), state);
        ok = strcmp(state, "57014") == 0;
        PQclear(res);
    }
    PQfinish(conn);
    return ok ? 0 : 1;
}

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: pgclient pipeline|cancel CONNINFO [PROBE_CONNINFO]\n");
        return 2;
    }
    PGconn* conn = PQconnectdb(argv[2]);
    if (PQstatus(conn) != CONNECTION_OK)
        return fail(conn, "connect");
    if (strcmp(argv[1], "pipeline") == 0)
        return pipeline(conn);
    if (strcmp(argv[1], "cancel") == 0)
        return cancel(conn, argc == 4 ? argv[3] : argv[2]);
    return fail(conn, "unknown mode");
}
