#include "support/pgevents.h"

namespace PgEvents {

namespace {

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Whole bytes from a KiB figure: exact for any size a test sends.
qint64 bytes(float kb)
{
    return qRound64(double(kb) * 1024.0);
}

} // namespace

QString describe(const PgEvent& event)
{
    const QString text = QString::number(event.connection) + QLatin1Char(' ');
    return text
        + std::visit(
               PgEventVisitor {
                   [](const PgLogin& login) {
                       return QStringLiteral(
                                  "session user=%1 database=%2 application=%3 authenticated=%4 "
                                  "sqlstate=%5")
                           .arg(login.user, login.database, login.applicationName,
                                flag(login.authenticated), login.sqlstate);
                   },
                   [](const PgStatement& statement) {
                       const StatementRecord& r = statement.record;
                       return QStringLiteral("query phase=%1 mode=%2 rows=%3 error=%4 sqlstate=%5 "
                                             "suspended=%6 sent=%7 received=%8 sql=%9")
                                  .arg(QChar::fromLatin1(char(statement.phase)), r.mode,
                                       QString::number(r.rows), flag(r.error), r.sqlstate,
                                       flag(statement.suspended),
                                       QString::number(bytes(r.requestKb)),
                                       QString::number(bytes(r.responseKb)),
                                       QString::fromUtf8(r.sql))
                           + (r.errorMessage.isEmpty() ? QString()
                                                       : QStringLiteral(" message=")
                                      + QString::fromUtf8(r.errorMessage));
                   },
                   [](const PgUnavailable& stop) {
                       return QStringLiteral("unavailable ") + captureStopToken(stop.reason);
                   },
                   [](const PgTransportError& error) {
                       return QStringLiteral("transport-error ") + error.message;
                   },
                   [](const PgDisconnected&) { return QStringLiteral("disconnected"); },
                   [](const PgNotKept& notKept) {
                       return QStringLiteral("not-kept ")
                           + QString::number(notKept.tally.statements);
                   },
               },
               event.body);
}

QStringList describe(const QList<PgEvent>& events)
{
    QStringList out;
    for (const PgEvent& event : events)
        out << describe(event);
    return out;
}

QList<PgEvent> of(const QList<PgEvent>& events, quint64 connection)
{
    QList<PgEvent> out;
    for (const PgEvent& event : events) {
        if (event.connection == connection)
            out.append(event);
    }
    return out;
}

QString kindName(const PgEvent& event)
{
    return std::visit(PgEventVisitor {
                          [](const PgLogin&) { return QStringLiteral("session"); },
                          [](const PgStatement&) { return QStringLiteral("query"); },
                          [](const PgUnavailable&) { return QStringLiteral("unavailable"); },
                          [](const PgTransportError&) { return QStringLiteral("transport-error"); },
                          [](const PgDisconnected&) { return QStringLiteral("disconnected"); },
                          [](const PgNotKept&) { return QStringLiteral("not-kept"); },
                      },
                      event.body);
}

QStringList kinds(const QList<PgEvent>& events)
{
    QStringList out;
    for (const PgEvent& event : events)
        out.append(kindName(event));
    return out;
}

QList<quint64> connections(const QList<PgEvent>& events)
{
    QList<quint64> out;
    for (const PgEvent& event : events) {
        if (!out.contains(event.connection))
            out.append(event.connection);
    }
    return out;
}

} // namespace PgEvents
