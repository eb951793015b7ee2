#pragma once

#include "capture/capturebudget.h"
#include "capture/pgprotocol.h"
#include "capture/statementrecord.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

#include <variant>

// The capture events of a relayed PostgreSQL connection: what its observer learnt and what
// happened to its sockets, one value record per kind. The relay gathers them on the network
// thread and hands them to the session registry in batches (queued, as QList<PgEvent>).

// The login phase ended (a Session event): the startup parameters the session is known by, and
// whether the server let the client in.
struct PgLogin
{
    // Startup parameters as sent, empty when not sent; the server takes the user name as the
    // database when the client names none, and so does `database`.
    QString user;
    QString database;
    QString applicationName;
    // At the first ReadyForQuery; false when an ErrorResponse came before it.
    bool authenticated = false;
    // After a failed login: the SQLSTATE of that ErrorResponse (empty when it carried none).
    QString sqlstate;
};

// One statement ended (a Query event): the record its session turns into a Query, and how its
// request ended.
struct PgStatement
{
    // As the MySQL analyser makes them, except finishedAt, which the session sets when it takes
    // the record. The text is valid UTF-8: bytes that are not become replacement characters.
    StatementRecord record;
    // The request the answer ended: Query or Execute, or Parse, Bind, Describe, Close or Sync
    // when an ErrorResponse ended that request.
    PgProtocol::Frontend phase = PgProtocol::Frontend::Query;
    // A PortalSuspended ended an Execute at its row limit; a later Execute goes on with it.
    bool suspended = false;
};

// The observer stopped following the connection for good; relaying goes on.
struct PgUnavailable
{
    CaptureStop reason = CaptureStop::None;
};

// The server could not be reached: the socket's error text, or that it did not answer in time.
struct PgTransportError
{
    QString message;
};

// The relay closed the connection; nothing follows for it.
struct PgDisconnected
{
    // Whole milliseconds from adopting the client's socket to the close.
    qint64 durationMs = 0;
};

// Statements of the connection the relay counted instead of handing them over (memory was short,
// or the registry's thread too far behind): they come in the connection's order, after the
// events before them and before those after them.
struct PgNotKept
{
    NotKeptTally tally;
};

// One capture event: the connection it belongs to and what happened, by kind. Readers tell the
// kinds apart by the alternative `body` holds (std::visit, std::holds_alternative).
struct PgEvent
{
    using Body = std::variant<PgLogin, PgStatement, PgUnavailable, PgTransportError, PgDisconnected,
                              PgNotKept>;

    // The connection's id (the first connection is 1, 0 is none) and when the relay adopted its
    // client socket (UTC, to the millisecond).
    quint64 connection = 0;
    QDateTime connectionStartedAt;
    Body body;
};

// One callable per kind for std::visit over an event's body; a kind without a callable of its own
// does not compile.
template<typename... Handlers>
struct PgEventVisitor : Handlers...
{
    using Handlers::operator()...;
};
// Spelled out for compilers that do not deduce an aggregate's arguments from its initialisers.
template<typename... Handlers>
PgEventVisitor(Handlers...) -> PgEventVisitor<Handlers...>;

// What a PostgreSQL session shows as its capture status for a reason the observer stopped; empty
// for reasons that are not the observer's.
[[nodiscard]] QString pgCaptureStopText(CaptureStop reason);

Q_DECLARE_METATYPE(PgEvent)
