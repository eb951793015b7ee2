#include "capture/pgevent.h"

#include <QJsonValue>

QJsonObject PgQuery::toJson() const
{
    QJsonObject body;
    body.insert(QLatin1String("sql"), QString::fromUtf8(sql));
    body.insert(QLatin1String("mode"), mode);
    body.insert(QLatin1String("phase"), QString(QLatin1Char(phase)));
    body.insert(QLatin1String("elapsedMs"), elapsedMs);
    body.insert(QLatin1String("receivedBytes"), receivedBytes);
    body.insert(QLatin1String("sentBytes"), sentBytes);
    body.insert(QLatin1String("returnedRows"), returnedRows);
    body.insert(QLatin1String("error"), error);
    body.insert(QLatin1String("sqlstate"), sqlstate);
    body.insert(QLatin1String("errorMessage"), errorMessage);
    body.insert(QLatin1String("suspended"), suspended);
    return body;
}

PgQuery PgQuery::fromJson(const QJsonObject& body)
{
    PgQuery query;
    query.sql = body.value(QLatin1String("sql")).toString().toUtf8();
    query.mode = body.value(QLatin1String("mode")).toString();
    const QString phase = body.value(QLatin1String("phase")).toString();
    query.phase = phase.isEmpty() ? char(0) : phase.front().toLatin1();
    query.error = body.value(QLatin1String("error")).toBool(false);
    query.suspended = body.value(QLatin1String("suspended")).toBool(false);
    query.elapsedMs = body.value(QLatin1String("elapsedMs")).toDouble(0);
    query.receivedBytes = body.value(QLatin1String("receivedBytes")).toDouble(0);
    query.sentBytes = body.value(QLatin1String("sentBytes")).toDouble(0);
    query.returnedRows = body.value(QLatin1String("returnedRows")).toDouble(0);
    query.sqlstate = body.value(QLatin1String("sqlstate")).toString();
    query.errorMessage = body.value(QLatin1String("errorMessage")).toString();
    return query;
}

QString PgEvent::kindText(Kind kind)
{
    switch (kind) {
    case Kind::Session:
        return QStringLiteral("session");
    case Kind::Query:
        return QStringLiteral("query");
    case Kind::Unavailable:
        return QStringLiteral("unavailable");
    case Kind::TransportError:
        return QStringLiteral("transport-error");
    case Kind::Disconnected:
        return QStringLiteral("disconnected");
    }
    return QString();
}

QJsonObject PgEvent::toJson() const
{
    QJsonObject event = kind == Kind::Query ? query.toJson() : body;
    event.insert(QLatin1String("event"), kindText(kind));
    event.insert(QLatin1String("connection"), connection);
    event.insert(QLatin1String("connectionStartedAt"), connectionStartedAt);
    return event;
}
