#pragma once

#include "settings/databaseconnection.h"
#include "settings/settings.h"
#include "support/testservers.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>

// The administrator's connection to the MariaDB test server: builds scratch databases from the
// fixture files in tests/data/indexes and drops them again, and makes the accounts and switches the
// server's settings that a test needs. Statements in a fixture file end with a semicolon at the
// end of a line.
class AdminConnection
{
public:
    AdminConnection()
        : name_(QStringLiteral("index-admin-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
        const Profile profile = TestServers::adminProfile(Engine::MariaDB);
        QSqlDatabase db = QSqlDatabase::addDatabase(databaseDriver(profile), name_);
        if (!configureDatabase(db, profile, &error_))
            return;
        if (!db.open())
            error_ = db.lastError().text();
    }
    ~AdminConnection()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(name_, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name_);
    }
    AdminConnection(const AdminConnection&) = delete;
    AdminConnection& operator=(const AdminConnection&) = delete;

    [[nodiscard]] bool isOpen() const { return QSqlDatabase::database(name_, false).isOpen(); }
    [[nodiscard]] QString error() const { return error_; }

    // Runs one statement; on failure error() tells why.
    [[nodiscard]] bool exec(const QString& sql)
    {
        QSqlQuery query(QSqlDatabase::database(name_, false));
        if (query.exec(sql))
            return true;
        error_ = sql.left(200) + QStringLiteral(": ") + query.lastError().text();
        return false;
    }

    // The first column of the first row, or an invalid value.
    [[nodiscard]] QVariant scalar(const QString& sql)
    {
        QSqlQuery query(QSqlDatabase::database(name_, false));
        if (!query.exec(sql) || !query.next()) {
            error_ = sql.left(200) + QStringLiteral(": ") + query.lastError().text();
            return QVariant();
        }
        return query.value(0);
    }

    // A database's name as a quoted identifier, backticks doubled.
    [[nodiscard]] static QString quoted(QString name)
    {
        name.replace(QLatin1Char('`'), QStringLiteral("``"));
        return QLatin1Char('`') + name + QLatin1Char('`');
    }

    // Drops and recreates database, makes it current and runs the fixture file in it (an empty
    // file name runs nothing).
    [[nodiscard]] bool createDatabase(const QString& database, const QString& fixture)
    {
        const QString db = quoted(database);
        if (!exec(QStringLiteral("DROP DATABASE IF EXISTS ") + db)
            || !exec(QStringLiteral("CREATE DATABASE ") + db
                     + QStringLiteral(" CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci"))
            || !exec(QStringLiteral("USE ") + db))
            return false;
        if (fixture.isEmpty())
            return true;
        QFile file(QStringLiteral(TESSIVO_TEST_DATA_DIR "/indexes/") + fixture);
        if (!file.open(QIODevice::ReadOnly)) {
            error_ = file.fileName() + QStringLiteral(": ") + file.errorString();
            return false;
        }
        QString statement;
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        for (const QString& line : lines) {
            if (line.trimmed().startsWith(QStringLiteral("--")))
                continue;
            statement += line + QLatin1Char('\n');
            if (line.trimmed().endsWith(QLatin1Char(';'))) {
                if (!exec(statement.trimmed()))
                    return false;
                statement.clear();
            }
        }
        return statement.trimmed().isEmpty() || exec(statement);
    }

    void dropDatabase(const QString& database)
    {
        (void)exec(QStringLiteral("DROP DATABASE IF EXISTS ") + quoted(database));
    }

    [[nodiscard]] QString connectionName() const { return name_; }

private:
    QString name_;
    QString error_;
};
