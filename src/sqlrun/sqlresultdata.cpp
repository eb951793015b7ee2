#include "sqlrun/sqlresultdata.h"

#include "sqlrun/sqlresultstore.h"

#include <QSqlDriver>
#include <QSqlQuery>

namespace {

// A result keeps at most this many rows in memory before it spills: a screenful many times over,
// cheap to copy between threads.
constexpr int maxMemoryRows = 512;
// ... or at most this much estimated row data (1 MiB): a few huge rows spill at once.
constexpr qint64 maxMemoryBytes = 0xFFFFF;

// Steps 1 and 2 of both readers: what the query says before its first row is read.
SqlResultData startResult(const QSqlQuery& query)
{
    SqlResultData data;
    data.sql = query.lastQuery();
    data.record = query.record();
    data.isSelect = query.isSelect();
    data.rowsAffected = std::max<qint64>(0, query.numRowsAffected());
    if (const QSqlDriver* driver = query.driver())
        data.dbms = driver->dbmsType();
    return data;
}

[[nodiscard]] bool nextRow(QSqlQuery& query, const std::function<bool()>& stop)
{
    if (stop && stop())
        return false;
    return query.next();
}

QList<QVariant> currentRow(const QSqlQuery& query, int columns)
{
    QList<QVariant> row;
    row.reserve(columns);
    for (int i = 0; i < columns; ++i)
        row.append(query.value(i));
    return row;
}

} // namespace

int SqlResultData::rowCount() const
{
    return store ? store->rowCount : int(rows.size());
}

SqlResultData readSqlResult(QSqlQuery& query, const std::function<bool()>& stop)
{
    SqlResultData data = startResult(query);
    const int columns = data.record.count();
    while (nextRow(query, stop))
        data.rows.append(currentRow(query, columns));
    data.error = query.lastError();
    data.ok = !data.error.isValid();
    return data;
}

SqlResultData readPagedSqlResult(QSqlQuery& query, const std::function<bool()>& stop)
{
    SqlResultData data = startResult(query);
    const int columns = data.record.count();
    qint64 readBytes = 0;
    std::unique_ptr<SqlResultWriter> writer;

    while (nextRow(query, stop)) {
        QList<QVariant> row = currentRow(query, columns);
        const qint64 bytes = estimatedRowBytes(row);
        readBytes += bytes;
        if (writer) {
            if (!writer->append(std::move(row), bytes))
                break;
            continue;
        }
        if (data.rows.size() == maxMemoryRows || readBytes > maxMemoryBytes) {
            writer = std::make_unique<SqlResultWriter>();
            bool accepted = true;
            for (QList<QVariant>& held : data.rows) {
                if (!writer->append(std::move(held))) {
                    accepted = false;
                    break;
                }
            }
            data.rows.clear();
            if (!accepted || !writer->append(std::move(row), bytes))
                break;
            continue;
        }
        data.rows.append(std::move(row));
    }

    data.error = query.lastError();
    if (writer) {
        if (auto store = writer->finish()) {
            data.store = std::move(store);
        } else {
            data.error = QSqlError(QString::fromLatin1(sqlResultStorageError), writer->errorText(),
                                   QSqlError::UnknownError);
        }
        writer.reset();
    }
    data.ok = !data.error.isValid();
    return data;
}
