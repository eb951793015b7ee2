#pragma once

#include <QList>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

class QSqlQuery;
struct SqlResultStore;

// One result set of a statement, as it travels from the thread that read it to the views. A plain
// value: copies share the in-memory rows (implicit sharing) and the spill store (shared pointer);
// nothing changes either after the reading function returned, so copies on different threads may be
// read at once. At most one of rows and store holds rows: once the result spilled, rows is empty
// and the store holds every row in result order. The last reference to the store deletes its file.
struct SqlResultData
{
    QString sql; // QSqlQuery::lastQuery()
    QSqlRecord record; // column names and driver types; empty without a result set
    QList<QList<QVariant>> rows; // rows in memory; a SQL NULL is a null QVariant
    std::shared_ptr<SqlResultStore> store; // the spilled rows; null while they are in memory
    QSqlError error; // the query's last error, or the storage error
    bool ok = false; // true exactly when error is not valid
    bool isSelect = false; // QSqlQuery::isSelect() before the first row
    qint64 rowsAffected = 0; // QSqlQuery::numRowsAffected(), negative stored as 0
    // The server kind of the driver that read it: how the record's driver type codes read.
    QSqlDriver::DbmsType dbms = QSqlDriver::UnknownDbms;

    // The number of rows: the store's row count once spilled, else the size of rows.
    [[nodiscard]] int rowCount() const;
};

// The driver text of the error a result carries when its rows could not be stored.
inline constexpr char sqlResultStorageError[] = "SQL result storage";

// Reads the current result set of a query that has just executed, every row in memory. stop is
// asked before each row; an empty function never stops. Errors are reported only inside the record.
[[nodiscard]] SqlResultData readSqlResult(QSqlQuery& query, const std::function<bool()>& stop);

// As readSqlResult, but keeps at most 512 rows or about 1 MiB of estimated row data in memory and
// moves a larger result, every row of it, into a temporary-file store.
[[nodiscard]] SqlResultData readPagedSqlResult(QSqlQuery& query, const std::function<bool()>& stop);
