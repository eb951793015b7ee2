#pragma once

#include "capture/pgevent.h"
#include "capture/pgprotocol.h"
#include "capture/relaypump.h"
#include "capture/statementrecord.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>

#include <deque>

// Follows one relayed PostgreSQL connection (frontend/backend protocol 3) on copies of the bytes
// the relay forwards, and reports the end of the login phase, every finished statement and the
// moment it stops observing. It never touches the relayed bytes: on anything it cannot follow
// (encryption, an unknown message, a malformed or oversized one, a limit) it forgets what it
// held, reports the reason once through unavailable() and ignores the rest of the connection.
//
// Chunks may be cut anywhere: each direction keeps only the incomplete message at the end of the
// previous chunk; whole messages are read in place from the chunk.
//
// Each finished statement is handed over as a StatementRecord, as the MySQL analyser makes them;
// the relay passes the reports on as capture events (PgEvent).
class PgObserver : public QObject, public RelayObserver
{
    Q_OBJECT

public:
    // One frontend request whose answer has not ended yet.
    struct Operation
    {
        // Query, Parse, Bind, Describe, Execute, Close or Sync.
        PgProtocol::Frontend type = PgProtocol::Frontend::Query;
        QByteArray name; // Parse: statement; Bind, Execute: portal; Close, Describe: target
        // Bind: source statement; Close, Describe: TargetStatement or TargetPortal.
        QByteArray source;
        QByteArray sql; // Query and Parse: the query string
        qint64 startedNs = 0;
        qint64 sentBytes = 0;
        qint64 receivedBytes = 0;
        qint64 rows = 0;
        QString sqlstate;
        QByteArray errorMessage; // UTF-8, at most kMaxErrorMessageBytes
        bool error = false;
    };

    // A startup-phase packet's length word counts itself; the server refuses anything larger.
    static constexpr qint64 kMinStartupLength = 8;
    static constexpr qint64 kMaxStartupLength = 1 << 20;
    // The server's own cap on a message is 1 GB; 64 MiB bounds what one connection may hold here.
    static constexpr qint64 kMinMessageLength = 4;
    static constexpr qint64 kMaxMessageLength = 64 << 20;
    // Pipelines deeper than this are not real client behaviour; they would only grow memory.
    static constexpr qsizetype kMaxPending = 4096;
    // Names and SQL text remembered for the connection: statements, portals and queued requests.
    static constexpr qint64 kMaxMetadataBytes = 16 << 20;
    static constexpr qsizetype kMaxStatements = 4096;
    static constexpr qsizetype kMaxPortals = 4096;
    // Client bytes held back while the server answers an SSL or GSS request: a client waits for
    // that one-byte answer, so anything beyond one startup packet is not a real client.
    static constexpr qint64 kMaxHeldClientBytes = 1 << 20;

    explicit PgObserver(QObject* parent = nullptr);

    // A chunk the relay is about to forward to the server.
    void clientData(QByteArrayView chunk);
    // A chunk the relay is about to forward to the client.
    void serverData(QByteArrayView chunk);
    // The relay closes the connection; called once.
    void disconnected();

    // The relay's copies, after the peer has them.
    void relayedToServer(QByteArrayView chunk) override { clientData(chunk); }
    void relayedToClient(QByteArrayView chunk) override { serverData(chunk); }
    void relayClosing(qint64) override { disconnected(); }

    [[nodiscard]] bool isDisabled() const { return disabled; }

signals:
    // The login phase ended: at the first ReadyForQuery, or at an ErrorResponse before it.
    void sessionStarted(const PgLogin& login);
    // One request's answer ended a statement.
    void statementFinished(const PgStatement& statement);
    // Observation stopped for good; nothing is reported after it.
    void unavailable(CaptureStop reason);

private:
    // What framing one message at the start of some bytes came to.
    struct Frame
    {
        qsizetype consumed = 0; // > 0: a whole message was read and handled
        qsizetype needed = 0; // > 0: at least this many bytes must be present to go on
    };

    void consume(bool client, QByteArrayView chunk);
    [[nodiscard]] Frame frame(bool client, QByteArrayView data);
    [[nodiscard]] Frame startupPacket(QByteArrayView data);
    void encryptionAnswer(QByteArrayView chunk);
    void frontend(PgProtocol::Frontend type, QByteArrayView body, qint64 size);
    void backend(PgProtocol::Backend type, QByteArrayView body, qint64 size);
    void failFront(QByteArrayView body);
    void finish(const Operation& operation, bool suspended);
    void disable(CaptureStop reason);
    void enforceMetadataBudget();
    [[nodiscard]] QByteArray sqlFor(const Operation& operation) const;

    void popFront();
    void setStatement(const QByteArray& name, const QByteArray& sql);
    void setPortal(const QByteArray& name, const QByteArray& sql);
    void removeStatement(const QByteArray& name);
    void removePortal(const QByteArray& name);
    void clearPortals();
    static qint64 weight(const Operation& operation);

    QElapsedTimer clock;
    QByteArray clientBuffer;
    QByteArray serverBuffer;
    std::deque<Operation> pending;
    QHash<QByteArray, QByteArray> statements;
    QHash<QByteArray, QByteArray> portals;
    // The startup parameters kept; the login's outcome is filled in when it ends.
    PgLogin login;
    bool awaitingStartup = true;
    bool awaitingEncryptionReply = false;
    bool sessionReady = false;
    bool disabled = false;
    bool skipUntilSync = false;
    // Running total of the bytes the metadata budget counts, kept as entries come and go.
    qint64 metadataBytes = 0;
};
