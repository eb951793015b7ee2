#pragma once

#include "look/styleengine.h"
#include "plans/plantestsupport.h"
#include "services/appservices.h"
#include "settings/databaseconnection.h"
#include "settings/languageengine.h"
#include "sqlrun/sqlresultdata.h"
#include "support/testservers.h"

#include <QSqlDatabase>
#include <QSqlField>
#include <QSqlQuery>
#include <QUuid>

#include <memory>

// The services the EXPLAIN views take: a language engine without a language file (every tr() text
// shows its English source, every language-file text "no_translate") and the default theme.
struct ExplainServices
{
    std::unique_ptr<languageEngine> le = std::make_unique<languageEngine>(nullptr);
    std::unique_ptr<StyleEngine> se = std::make_unique<StyleEngine>();

    [[nodiscard]] AppServices services() const
    {
        AppServices s;
        s.le = le.get();
        s.se = se.get();
        return s;
    }
};

// A result built from a .tsv fixture as the server's EXPLAIN would give it: the header as field
// names, the word NULL as an SQL NULL.
inline SqlResultData resultFromTable(const QList<QStringList>& table)
{
    SqlResultData data;
    data.ok = true;
    data.isSelect = true;
    if (table.isEmpty())
        return data;
    for (const QString& name : table.first())
        data.record.append(QSqlField(name, QMetaType(QMetaType::QString)));
    for (qsizetype r = 1; r < table.size(); ++r) {
        QList<QVariant> row;
        for (const QString& cell : table[r])
            row.append(cell == QLatin1String("NULL") ? QVariant(QMetaType(QMetaType::QString))
                                                     : QVariant(cell));
        data.rows.append(row);
    }
    return data;
}

inline SqlResultData resultFromFixture(const QString& tsvName)
{
    return resultFromTable(PlanFixtures::readTable(tsvName));
}

// One value in row 0, column 0: how a PostgreSQL JSON plan arrives.
inline SqlResultData singleValue(const QVariant& value)
{
    SqlResultData data;
    data.ok = true;
    data.isSelect = true;
    data.record.append(QSqlField(QStringLiteral("QUERY PLAN"), QMetaType(QMetaType::QString)));
    data.rows.append(QList<QVariant> {value});
    return data;
}

// An open connection to the engine's test server in its test database, removed on destruction.
class LiveConnection
{
public:
    explicit LiveConnection(Engine engine)
        : name(QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
        const Profile profile = TestServers::profile(engine);
        QSqlDatabase db = QSqlDatabase::addDatabase(databaseDriver(profile), name);
        QString error;
        if (!configureDatabase(db, profile, &error))
            return;
        db.setDatabaseName(TestServers::server(engine).database);
        db.open();
    }
    ~LiveConnection()
    {
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }

    [[nodiscard]] QSqlDatabase db() const { return QSqlDatabase::database(name, false); }

    // Runs sql; false on an error.
    [[nodiscard]] bool exec(const QString& sql) const
    {
        QSqlQuery q(db());
        return q.exec(sql);
    }

    // The whole result of sql, read as the editor reads an EXPLAIN.
    [[nodiscard]] SqlResultData read(const QString& sql) const
    {
        QSqlQuery q(db());
        q.setForwardOnly(true);
        if (!q.exec(sql)) {
            SqlResultData failed;
            failed.error = q.lastError();
            return failed;
        }
        return readSqlResult(q, {});
    }

private:
    QString name;
};
