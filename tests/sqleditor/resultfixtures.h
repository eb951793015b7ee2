#pragma once

#include "sqlrun/sqlresultdata.h"
#include "sqlrun/sqlresultstore.h"

#include <QSqlField>
#include <QSqlRecord>

// Result records built in memory for the model and result tab tests, in memory or spilled to a
// real store through the writer, as the reading function would leave them.
namespace ResultFixtures {

using Row = QList<QVariant>;

inline QSqlRecord record(const QStringList& names)
{
    QSqlRecord r;
    for (const QString& name : names)
        r.append(QSqlField(name, QMetaType::fromType<QString>()));
    return r;
}

// A finished result; spill moves every row into a store as a large result would be.
inline SqlResultData result(const QStringList& names, QList<Row> rows, bool spill,
                            const QString& sql = QStringLiteral("SELECT 1"))
{
    SqlResultData data;
    data.sql = sql;
    data.record = record(names);
    data.isSelect = true;
    data.ok = true;
    if (!spill) {
        data.rows = std::move(rows);
        return data;
    }
    SqlResultWriter writer;
    for (Row& row : rows) {
        if (!writer.append(std::move(row)))
            break;
    }
    data.store = writer.finish();
    return data;
}

// One text column holding the given texts; a null QString gives a SQL NULL.
inline SqlResultData texts(const QStringList& values, bool spill)
{
    QList<Row> rows;
    for (const QString& v : values)
        rows.append(Row {v.isNull() ? QVariant(QMetaType::fromType<QString>()) : QVariant(v)});
    return result({QStringLiteral("v")}, std::move(rows), spill);
}

// count rows of (n, "text n").
inline SqlResultData numbered(int count, bool spill)
{
    QList<Row> rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i)
        rows.append(Row {QVariant(i), QVariant(QStringLiteral("text %1").arg(i))});
    return result({QStringLiteral("n"), QStringLiteral("t")}, std::move(rows), spill);
}

} // namespace ResultFixtures
