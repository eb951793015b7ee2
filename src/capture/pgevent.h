#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>

// One finished PostgreSQL statement as the observer saw it: the fields of a "query" capture event,
// held plainly. The relay's network thread passes these on as they are; the JSON body is built
// only where somebody asks for it (toJson), so a busy relay does not spend its time on objects
// nobody reads.
struct PgQuery
{
    // The statement text, always valid UTF-8: bytes that are not become what decoding them as
    // UTF-8 and encoding the result again gives, as the JSON text would carry them.
    QByteArray sql;
    // "simple-batch" or "extended".
    QString mode;
    // The request that finished: 'Q', 'P', 'B', 'D', 'E', 'C' or 'S'.
    char phase = 0;
    bool error = false;
    bool suspended = false;
    double elapsedMs = 0;
    double receivedBytes = 0;
    double sentBytes = 0;
    double returnedRows = 0;
    QString sqlstate;
    // The server's message of a failed statement, empty otherwise.
    QString errorMessage;

    // The "query" body: "sql", "mode", "phase", "elapsedMs", "receivedBytes", "sentBytes",
    // "returnedRows", "error", "sqlstate", "errorMessage", "suspended".
    [[nodiscard]] QJsonObject toJson() const;
    // Reads a "query" body as the registry reads it: missing or mistyped values count as empty,
    // zero or false.
    [[nodiscard]] static PgQuery fromJson(const QJsonObject& body);
};

// One capture event of a relayed PostgreSQL connection. Statements travel as a PgQuery; the few
// other kinds keep their JSON body.
struct PgEvent
{
    enum class Kind : quint8 { Session, Query, Unavailable, TransportError, Disconnected };

    Kind kind = Kind::Query;
    // The connection's id in decimal, and when it was adopted (ISO 8601 with milliseconds, UTC).
    QString connection;
    QString connectionStartedAt;
    // Kind::Query only.
    PgQuery query;
    // The other kinds: the keys of their body ("durationMs" for Kind::Disconnected).
    QJsonObject body;

    // The "event" text of a kind.
    [[nodiscard]] static QString kindText(Kind kind);
    // The whole capture event: "event", "connection", "connectionStartedAt" and the body.
    [[nodiscard]] QJsonObject toJson() const;
};

Q_DECLARE_METATYPE(PgEvent)
