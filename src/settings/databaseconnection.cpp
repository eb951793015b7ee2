#include "settings/databaseconnection.h"

#include "settings/settings.h"

#include <QSqlError>
#include <QUuid>

namespace {

bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

QSqlDatabase addProfileDatabase(const Profile& profile, const QString& prefix)
{
    return QSqlDatabase::addDatabase(databaseDriver(profile),
                                     prefix + QUuid::createUuid().toString(QUuid::WithoutBraces));
}

bool openProfileDatabase(QSqlDatabase& db, const Profile& profile, QString* error,
                         const std::function<bool(QSqlDatabase&)>& beforeOpen)
{
    QString reason;
    if (!configureDatabase(db, profile, &reason))
        return fail(error, reason);
    if ((beforeOpen && !beforeOpen(db)) || !db.open())
        return fail(error, db.lastError().text());
    return true;
}

QString databaseDriver(const Profile& profile)
{
    return profile.isPostgres() ? QStringLiteral("QPSQL") : QStringLiteral("QMYSQL");
}

bool configureDatabase(QSqlDatabase& db, const Profile& profile, QString* error)
{
    db.setHostName(profile.host);
    // The port travels as 16 bits: refuse what would silently wrap to another port.
    db.setPort(isValidPort(profile.port) ? int(profile.port) : -1);
    db.setUserName(profile.user);
    db.setPassword(profile.password);
    db.setConnectOptions(QString());
    // Port 0 stands for a port that was missing or could not be read; the drivers would take it
    // for their default port, a server the user never chose. A local socket needs no port.
    const bool localSocket = !profile.isPostgres() && profile.connectionMethod == 1;
    if (!isValidPort(profile.port) || (profile.port == 0 && !localSocket))
        return fail(error, QStringLiteral("Invalid port ") + QString::number(profile.port));

    QString options;
    if (profile.isPostgres()) {
        if (!isValidSslMode(profile.sslMode) || profile.sslRootCert.contains(QLatin1Char(';')))
            return fail(error, QStringLiteral("Invalid PostgreSQL SSL options"));
        db.setDatabaseName(profile.database);
        options = QStringLiteral("connect_timeout=5;client_encoding=UTF8;sslmode=")
            + profile.sslMode + QLatin1Char(';');
        if (!profile.sslRootCert.isEmpty()) {
            QString escaped = profile.sslRootCert;
            escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
            escaped.replace(QLatin1Char('\''), QStringLiteral("\\'"));
            options += QStringLiteral("sslrootcert='") + escaped + QStringLiteral("';");
        }
    } else {
        options = QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=5;MYSQL_OPT_READ_TIMEOUT=5;"
                                 "MYSQL_OPT_WRITE_TIMEOUT=5;MYSQL_OPT_RECONNECT=0;");
        if (profile.connectionMethod == 1) {
            // The driver splits its options at ';': a socket name holding one would inject more.
            if (profile.socket.contains(QLatin1Char(';')))
                return fail(error, QStringLiteral("Invalid socket name"));
            options += QStringLiteral("UNIX_SOCKET=") + profile.socket + QLatin1Char(';');
            // The client library takes the socket only for the host "localhost"; with any other
            // host it would quietly connect over TCP instead.
            db.setHostName(QStringLiteral("localhost"));
        }
        if (profile.compression)
            options += QStringLiteral("CLIENT_COMPRESS=1;");
    }
    db.setConnectOptions(options);
    return true;
}
