#include "indexrules/indexanalysisworker.h"

#include "indexrules/indexrules.h"
#include "indexrules/queryparser.h"
#include "settings/databaseconnection.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>

namespace {

// Schema and table names are compared twice, plainly (so the server can use its catalog lookups)
// and in BINARY form, so the match is exact and case-sensitive whatever the server's collation.
// MariaDB lists a system-versioned table as 'SYSTEM VERSIONED'; it holds data like a base table.
const QString kSizeSql = QStringLiteral(
    "SELECT COUNT(*), COUNT(DATA_LENGTH), COUNT(INDEX_LENGTH), COALESCE(SUM(DATA_LENGTH), 0), "
    "COALESCE(SUM(INDEX_LENGTH), 0) FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? AND "
    "BINARY TABLE_SCHEMA = BINARY ? AND TABLE_TYPE IN ('BASE TABLE', 'SYSTEM VERSIONED')");

const QString kStatisticsProbeSql
    = QStringLiteral("SELECT * FROM information_schema.STATISTICS LIMIT 0");

const QString kColumnsSql = QStringLiteral(
    "SELECT c.COLUMN_NAME, c.DATA_TYPE, c.CHARACTER_OCTET_LENGTH, c.COLUMN_TYPE, c.COLLATION_NAME "
    "FROM information_schema.COLUMNS c JOIN information_schema.TABLES t ON BINARY c.TABLE_SCHEMA = "
    "BINARY t.TABLE_SCHEMA AND BINARY c.TABLE_NAME = BINARY t.TABLE_NAME WHERE c.TABLE_SCHEMA = ? "
    "AND c.TABLE_NAME = ? AND BINARY c.TABLE_SCHEMA = BINARY ? AND BINARY c.TABLE_NAME = BINARY ? "
    "AND t.TABLE_TYPE IN ('BASE TABLE', 'SYSTEM VERSIONED')");

// The unused-index check, in the order it runs.
const QString kSchemaOnSql = QStringLiteral("SELECT @@performance_schema");
const QString kInstrumentSql
    = QStringLiteral("SELECT ENABLED FROM performance_schema.setup_instruments WHERE NAME = "
                     "'wait/io/table/sql/handler'");
const QString kConsumersSql
    = QStringLiteral("SELECT COUNT(*) FROM performance_schema.setup_consumers WHERE NAME IN "
                     "('global_instrumentation', 'thread_instrumentation') AND ENABLED = 'YES'");
const QString kIndexUsageSql = QStringLiteral(
    "SELECT OBJECT_NAME, INDEX_NAME, COUNT_READ FROM "
    "performance_schema.table_io_waits_summary_by_index_usage WHERE OBJECT_SCHEMA = ? AND BINARY "
    "OBJECT_SCHEMA = BINARY ?");
// Schemas compared in the server's collation only; the exact match is made here, on the rows.
const QString kForeignKeysSql = QStringLiteral(
    "SELECT TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, REFERENCED_TABLE_SCHEMA, REFERENCED_TABLE_NAME, "
    "REFERENCED_COLUMN_NAME FROM information_schema.KEY_COLUMN_USAGE WHERE REFERENCED_TABLE_NAME "
    "IS "
    "NOT NULL AND (TABLE_SCHEMA = ? OR REFERENCED_TABLE_SCHEMA = ?)");

QVariant cell(const SqlResultData& result, int row, int column)
{
    if (row >= result.rows.size() || column >= result.rows.at(row).size())
        return QVariant();
    return result.rows.at(row).at(column);
}

} // namespace

IndexAnalysisWorker::IndexAnalysisWorker(Profile p, std::shared_ptr<std::atomic<quint64>> g)
    : profile(std::move(p)), generation(std::move(g))
{ }

IndexAnalysisWorker::~IndexAnalysisWorker()
{
    close();
}

bool IndexAnalysisWorker::current() const
{
    return generation && generation->load() == currentId;
}

void IndexAnalysisWorker::close()
{
    const QString name = database.connectionName();
    database.close();
    database = QSqlDatabase();
    if (!name.isEmpty())
        QSqlDatabase::removeDatabase(name);
}

SqlResultData IndexAnalysisWorker::read(const QString& sql, const QList<QVariant>& binds)
{
    SqlResultData result;
    if (!current())
        return result;
    QSqlQuery query(database);
    query.setForwardOnly(true);
    bool ok = false;
    if (binds.isEmpty()) {
        ok = query.exec(sql);
    } else if (query.prepare(sql)) {
        for (const QVariant& value : binds)
            query.addBindValue(value);
        ok = query.exec();
    }
    if (!ok) {
        result.error = query.lastError();
        failed = true;
        return result;
    }
    result = readSqlResult(query, [this] { return !current(); });
    if (!result.ok)
        failed = true;
    return result;
}

void IndexAnalysisWorker::run(IndexAnalysisRequest request)
{
    currentId = request.id;
    failed = false;
    IndexAnalysisReply reply;
    reply.id = request.id;
    reply.job = request.job;
    reply.database = request.database;
    reply.query = request.query;
    if (!current()) {
        emit finished(reply);
        return;
    }

    if (!database.isValid())
        database = addProfileDatabase(profile, QStringLiteral("index-analyzer-"));
    bool ready = true;
    if (!database.isOpen() && !openProfileDatabase(database, profile, &reply.error)) {
        failed = true;
        ready = false;
    }
    if (ready && current()) {
        if (request.job == IndexJob::ListDatabases) {
            const SqlResultData result = read(QStringLiteral("SHOW DATABASES"), {});
            if (result.ok) {
                for (const QList<QVariant>& row : result.rows)
                    reply.databases.append(row.value(0).toString());
            } else {
                reply.error = result.error.text();
                failed = true;
            }
        } else {
            readSizes(reply);
            loadIndexes(reply);
            if (current() && reply.data.error.isEmpty()) {
                if (request.job == IndexJob::AnalyzeDatabase) {
                    findOverlaps(reply);
                    if (current())
                        findUnused(reply);
                } else {
                    loadColumns(reply);
                }
            }
        }
    }
    if (failed)
        database.close();
    emit finished(reply);
}

void IndexAnalysisWorker::readSizes(IndexAnalysisReply& reply)
{
    const SqlResultData sizes = read(kSizeSql, {reply.database, reply.database});
    if (!sizes.ok || sizes.rows.isEmpty())
        return;
    const qint64 count = cell(sizes, 0, 0).toLongLong();
    bool dataConverted = false;
    bool indexConverted = false;
    reply.dataSize = cell(sizes, 0, 3).toLongLong(&dataConverted);
    reply.indexSize = cell(sizes, 0, 4).toLongLong(&indexConverted);
    // A NULL length (COUNT of the column below the table count) makes the sum meaningless.
    reply.dataSizeKnown
        = dataConverted && reply.dataSize >= 0 && cell(sizes, 0, 1).toLongLong() == count;
    reply.indexSizeKnown
        = indexConverted && reply.indexSize >= 0 && cell(sizes, 0, 2).toLongLong() == count;
}

void IndexAnalysisWorker::loadIndexes(IndexAnalysisReply& reply)
{
    const SqlResultData probe = read(kStatisticsProbeSql, {});
    if (!probe.ok) {
        reply.data.error = probe.error.text();
        return;
    }
    QString sql = QStringLiteral("SELECT TABLE_NAME, INDEX_NAME, NON_UNIQUE, INDEX_TYPE, "
                                 "COLUMN_NAME, SUB_PART, COLLATION");
    // MySQL marks invisible indexes, MariaDB ignored ones; ask only for what the server has.
    if (probe.record.contains(QStringLiteral("IS_VISIBLE")))
        sql += QStringLiteral(", IS_VISIBLE");
    if (probe.record.contains(QStringLiteral("IGNORED")))
        sql += QStringLiteral(", IGNORED");
    sql += QStringLiteral(" FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = ? AND BINARY "
                          "TABLE_SCHEMA = BINARY ? ORDER BY SEQ_IN_INDEX");
    const SqlResultData rows = read(sql, {reply.database, reply.database});
    if (!rows.ok) {
        reply.data.error = rows.error.text();
        return;
    }
    addIndexRows(reply.data.indexes, rows.record, rows.rows, [this] { return current(); });
}

void IndexAnalysisWorker::loadColumns(IndexAnalysisReply& reply)
{
    // The one parse of the statement: its tables here, the whole reading for the suggestions.
    reply.data.parsedQuery = readQuery(reply.query, reply.database);
    const QStringList tables = queryTableNames(reply.data.parsedQuery);
    for (const QString& table : tables) {
        if (!current())
            return;
        reply.data.columns.insert(
            table, read(kColumnsSql, {reply.database, table, reply.database, table}));
    }
}

void IndexAnalysisWorker::findOverlaps(IndexAnalysisReply& reply)
{
    reply.data.overlaps = findIndexOverlaps(reply.data.indexes, [this] { return current(); });
}

SqlResultData IndexAnalysisWorker::readUsage(IndexAnalysisReply& reply, const QString& sql,
                                             const QList<QVariant>& binds)
{
    SqlResultData result = read(sql, binds);
    if (!result.ok)
        reply.data.unusedError = result.error.text();
    return result;
}

void IndexAnalysisWorker::findUnused(IndexAnalysisReply& reply)
{
    IndexAnalysisData& data = reply.data;
    data.unusedState = UnusedNotDetermined;

    const SqlResultData schemaOn = readUsage(reply, kSchemaOnSql, {});
    if (!schemaOn.ok || schemaOn.rows.isEmpty())
        return;
    if (!cell(schemaOn, 0, 0).toBool()) {
        data.unusedState = UnusedSchemaOff;
        return;
    }

    const SqlResultData instrument = readUsage(reply, kInstrumentSql, {});
    if (!instrument.ok || instrument.rows.isEmpty())
        return;
    const bool instrumentOn = cell(instrument, 0, 0).toString() == QLatin1String("YES");

    const SqlResultData consumers = readUsage(reply, kConsumersSql, {});
    if (!consumers.ok || consumers.rows.isEmpty())
        return;
    if (!instrumentOn || cell(consumers, 0, 0).toInt() != 2) {
        data.unusedState = UnusedInstrumentOff;
        return;
    }

    const SqlResultData usageRows
        = readUsage(reply, kIndexUsageSql, {reply.database, reply.database});
    if (!usageRows.ok)
        return;
    if (usageRows.rows.isEmpty()) {
        data.unusedState = UnusedNoReads;
        return;
    }
    IndexUsage usage;
    for (const QList<QVariant>& row : usageRows.rows) {
        if (!current())
            return;
        const QString table = row.value(0).toString();
        const quint64 reads = row.value(2).toULongLong();
        usage.readsByTable[table] += reads;
        if (!row.value(1).isNull())
            usage.readsByIndex[table][row.value(1).toString()] = reads;
    }
    const bool anyReads = std::any_of(usage.readsByTable.cbegin(), usage.readsByTable.cend(),
                                      [](quint64 reads) { return reads > 0; });
    if (!anyReads) {
        data.unusedState = UnusedNoReads;
        return;
    }

    const SqlResultData keys = readUsage(reply, kForeignKeysSql, {reply.database, reply.database});
    if (!keys.ok)
        return;
    for (const QList<QVariant>& row : keys.rows) {
        if (!current())
            return;
        if (row.value(0).toString() == reply.database)
            usage.foreignKeyColumns[row.value(1).toString()].insert(row.value(2).toString());
        if (row.value(3).toString() == reply.database)
            usage.foreignKeyColumns[row.value(4).toString()].insert(row.value(5).toString());
    }

    bool complete = false;
    data.unused = findUnusedIndexes(
        data.indexes, usage, [this] { return current(); }, complete);
    if (complete)
        data.unusedState = UnusedComplete;
}
