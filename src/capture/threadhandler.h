#pragma once

#include "capture/mysqlpreparedstatements.h"
#include "capture/mysqlresponse.h"
#include "capture/relaypump.h"
#include "capture/statementrecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTime>

#include <chrono>
#include <deque>
#include <memory>
#include <vector>

class QTimer;

// Reads one MySQL/MariaDB connection from copies of its bytes: the login, every statement the
// client sends and the server's reply to it. Each finished statement becomes a StatementRecord;
// records are handed on in batches at most every 100 ms. The relay hands it copies of the bytes
// through the RelayObserver interface, after they have gone to the peer.
//
// It only reads: nothing here can change, hold back or fail the relayed bytes. Whatever it cannot
// follow (TLS, zstd compression, a damaged compressed frame, a replication stream, an unreadable
// handshake) stops the analysis of that connection for good, once, reported with captureStopped;
// relaying goes on.
//
// Replies are matched to commands through a queue of commands awaiting a reply, so pipelined
// requests (MariaDB's execute-direct sends PREPARE and EXECUTE together), commands answered while
// a cursor is open and cursor fetches are each attributed to their own command.
class ThreadHandler : public QObject, public RelayObserver
{
    Q_OBJECT

public:
    // The largest packet the protocol carries (the server's largest max_allowed_packet); a
    // longer client packet is relayed but not analysed.
    static constexpr qsizetype MaxPacket = qsizetype(1) << 30;
    // Login packets are small: greeting, handshake response and authentication data.
    static constexpr qsizetype MaxHandshakePacket = 65536;
    // Bytes of each server packet looked at in the command phase: every decision of the reply
    // tracker and the prepared-statement registry needs fewer. An ERR packet is looked at up to
    // MysqlResponse::ErrorPacketHead, for its message.
    static constexpr qsizetype PacketHead = 64;
    // Commands the client may send ahead of their replies before we give up following it.
    static constexpr qsizetype MaxPendingCommands = 65536;
    // Client bytes held while commands wait for their replies (statement texts, commands that
    // wait for a pipelined prepare): a client sending more without reading is not followed.
    static constexpr qint64 MaxPendingBytes = qint64(1) << 30;
    static constexpr qint64 MaxDeferredBytes = 16 * 1048576;
    static constexpr int BatchIntervalMs = 100;
    // Room for records kept between batches (24 bytes each); a burst beyond it is given back.
    static constexpr qsizetype MaxKeptBatch = 1024;

    explicit ThreadHandler(QObject* parent = nullptr);
    // With caps lower than the protocol's (packetCap: the longest client packet analysed;
    // pendingCap: the client bytes held for commands awaiting replies), so that tests reach
    // them with small inputs.
    ThreadHandler(qsizetype packetCap, qint64 pendingCap, QObject* parent = nullptr);
    ~ThreadHandler() override;

    // A connection's duration as the time of day disconnectDb reports; clamped, never wrapped.
    [[nodiscard]] static QTime connectionDuration(qint64 ms);

    // The relay's copies: client chunks restart the request clock at the first byte of a request
    // sent while nothing is in flight (see requestStarts()); server chunks are timed on it.
    void relayedToServer(QByteArrayView chunk) override;
    void relayedToClient(QByteArrayView chunk) override;
    void relayClosing(qint64 connectionMs) override;

    // A command or an open cursor still awaits the server's reply.
    [[nodiscard]] bool isInFlight() const { return inFlight; }
    // Bytes held for client packets not yet whole or being joined: bounded by the packet cap.
    [[nodiscard]] qsizetype heldClientBytes() const
    {
        return clientBuffer.size() + clientLongPacket.size() + clientDropHead.size();
    }
    // The connection's prepared statements, as the registry holds them.
    [[nodiscard]] const MysqlPreparedStatements& preparedStatements() const { return prepared; }

public slots:
    // Lets batches flow: the 100 ms batch timer runs while records wait to be handed on.
    void start();
    void handlerClient(QByteArrayView data);
    void handlerMysql(QByteArrayView data, double ms);
    void onDisconnectSession(QTime time, double ms = 0);
    void onTimeout();

signals:
    void startSession(QDateTime datetimeStart, QString userName, QString dbName, bool auth);
    void newQueries(QList<StatementRecord> queries);
    void newDbName(QString dbName);
    void disconnectDb(QTime time);
    // After a successful startSession: the MySQL name of the character set the client chose in
    // its handshake response, which statement texts are in until it sends SET NAMES.
    void loginCharset(QByteArray charset);
    // The analysis stopped for good (once): the login as far as it was read (empty names when it
    // was not) and why. Relaying goes on; statements recorded before the stop were queued first.
    void captureStopped(QDateTime datetimeStart, QString userName, QString dbName,
                        CaptureStop reason);

private:
    // The frame header is 7 bytes while `compressed`, else 4; a request starts at a client chunk
    // only while nothing is in flight and no client packet is partly held (requestStarts()); once
    // `analysisStopped` nothing more is read.
    bool inFlight = false;
    bool compressed = false;
    bool analysisStopped = false;
    QByteArray clientBuffer; // bytes of a client packet not yet whole
    QByteArray clientLongPacket; // a client packet of 16 MiB or more being joined
    // A piece of clientLongPacket under way: its bytes are appended to it as they arrive, never
    // gathered apart first (a second 16 MiB copy per piece, and buffers the allocator would keep).
    bool clientLongStreaming = false;
    quint32 clientLongPieceLength = 0; // the piece's length, from its header
    quint64 clientLongRemaining = 0; // its bytes still to come
    qsizetype clientLongPieceStart = 0; // clientLongPacket's size before the piece
    // The joined packet while it is processed: its statement text takes it over (ownedText).
    QByteArray* joinedPacket = nullptr;

    // Login as read from the handshake.
    QString userName;
    QString dbName;
    QByteArray charset; // the character set the client chose at login
    quint64 capabilities = 0;
    quint64 serverCapabilities = ~quint64(0);
    bool commandPhase = false;
    bool awaitingAuth = false;
    bool compressionRequested = false;
    const QDateTime connectionStart;
    CaptureStop stopReason = CaptureStop::None; // why analysis stopped
    const qsizetype maxPacket; // the cap in force
    const qint64 maxPendingBytes; // the cap in force

    MysqlPreparedStatements prepared;
    MysqlResponse response; // the reply of the command at the head of the queue
    // Records not handed on yet, oldest first: a vector takes each in place and keeps its room
    // from batch to batch.
    std::vector<StatementRecord> pendingQueries;

    struct Command
    {
        enum Kind : quint8 {
            Statement, // COM_QUERY, COM_STMT_EXECUTE: a reply that becomes a record
            Fetch, // COM_STMT_FETCH: more rows of an open cursor
            Prepare, // COM_STMT_PREPARE: prepare-OK and definitions
            OnePacket, // OK, ERR, EOF or a text: one packet
            FieldList, // COM_FIELD_LIST: definitions up to an EOF
            Result, // a reply of result-set shape that makes no record
            ChangeUser, // an authentication exchange ending with OK or ERR
            InitDb, // COM_INIT_DB: the database changes on OK
            CloseCursor, // COM_STMT_CLOSE: no reply
        };
        Kind kind = OnePacket;
        bool isExecute = false;
        bool awaitingText = false; // an execute waiting for the reply of a pipelined prepare
        bool closesCursor = false; // COM_STMT_RESET, COM_STMT_CLOSE, an execute
        bool closesAllCursors = false; // COM_CHANGE_USER, COM_RESET_CONNECTION
        quint32 stmtId = 0;
        float requestKb = 0;
        double startMs = 0;
        quint64 serial = 0;
        QByteArray text; // statement text, prepare text or database name
        QString mode;
    };
    struct OpenCursor
    {
        Command statement;
        MysqlResponse reply;
        double lastMs = 0;
    };
    // A registry command that must wait for the reply of a pipelined prepare.
    struct Deferred
    {
        QByteArray payload;
        quint64 waitsForPrepare = 0;
        quint64 commandSerial = 0; // its queue entry, 0 for none
    };
    // Commands awaiting their replies, oldest first. Most of the time one command is in flight:
    // a queue that keeps its storage when it runs empty allocates nothing per command, where a
    // deque allocates and frees a block every few. Popping releases the command's bytes at once.
    class CommandQueue
    {
    public:
        [[nodiscard]] bool empty() const { return count == 0; }
        [[nodiscard]] std::size_t size() const { return count; }
        [[nodiscard]] Command& front() { return items[head]; }
        [[nodiscard]] const Command& front() const { return items[head]; }
        // A command is built in place at the back, then queued or dropped (clear() drops it
        // too); nothing is popped meanwhile.
        [[nodiscard]] Command& startBack() { return items.emplace_back(); }
        void commitBack() { ++count; }
        void dropBack() { items.pop_back(); }
        void pop_front()
        {
            if (--count == 0) {
                clear();
                return;
            }
            items[head++] = Command();
            if (head >= CompactAfter && head >= count) {
                // A client that never lets the queue run empty: drop the popped prefix.
                items.erase(items.begin(), items.begin() + std::ptrdiff_t(head));
                head = 0;
            }
        }
        void clear()
        {
            items.clear();
            head = 0;
            count = 0;
        }
        [[nodiscard]] auto begin() { return items.begin() + std::ptrdiff_t(head); }
        [[nodiscard]] auto end() { return items.begin() + std::ptrdiff_t(head + count); }

    private:
        static constexpr std::size_t CompactAfter = 64;
        // items[head, head + count) are queued; one more may be in the making.
        std::vector<Command> items;
        std::size_t head = 0;
        std::size_t count = 0;
    };
    enum class ClientDrop : quint8 { None, Ignore, Infile, Oversized };
    struct Inflater;

    // Packet layer.
    QByteArrayView serverPlain(QByteArrayView data, double ms);
    void clientPlain(QByteArrayView data);
    void compressedInput(QByteArray& buffer, QByteArrayView data, bool fromClient, double ms);
    [[nodiscard]] ClientDrop clientPieceAction(quint32 length) const;
    void clientPieceDone(QByteArrayView piece);
    // A piece of a packet of 16 MiB or more whose header was read: its bytes go straight into
    // clientLongPacket as they come (`header` starts the packet when it is the first piece).
    void startLongPiece(QByteArrayView header, quint32 length);
    void appendToLongPacket(QByteArrayView bytes);
    // A piece of the joined packet is complete: a last piece (shorter than 16 MiB) completes it.
    void longPieceDone(quint32 length);
    void clientDropDone(quint32 length);
    bool adoptUnfinishedRequest();
    // The command at the head of the queue is followed through `response` (a statement, a
    // reply of result-set shape or a cursor fetch), so a row can be counted there directly.
    [[nodiscard]] bool replyAtHead() const
    {
        if (!commandPhase || commands.empty())
            return false;
        const Command::Kind kind = commands.front().kind;
        return kind == Command::Statement || kind == Command::Result || kind == Command::Fetch;
    }
    [[nodiscard]] qsizetype serverWholePackets(QByteArrayView data, qsizetype keep, double ms);
    // The command at the head of the queue when it is a statement or a reply of result-set
    // shape (see statementReply()), else null.
    [[nodiscard]] Command* statementAtHead()
    {
        if (!commandPhase || commands.empty())
            return nullptr;
        Command& c = commands.front();
        return c.kind == Command::Statement || c.kind == Command::Result ? &c : nullptr;
    }
    [[nodiscard]] bool statementReply(Command& c, QByteArrayView head, quint64 payloadLength,
                                      quint64 wireBytes, double ms);
    void serverPieceStart(quint32 length);
    void serverPieceDone(double ms);

    // Protocol.
    void processClientPacket(QByteArrayView payload);
    void processServerPacket(QByteArrayView head, quint64 payloadLength, quint64 wireBytes,
                             double ms);
    Q_NEVER_INLINE void loginPacket(QByteArrayView head);
    Q_NEVER_INLINE void cursorOpened(const Command& c, double endMs);
    Q_NEVER_INLINE void otherReply(Command& c, QByteArrayView head, quint64 payloadLength,
                                   quint64 wireBytes, double ms);
    void handshakeResponse(QByteArrayView payload);
    void greeting(QByteArrayView payload);
    void authResult(bool ok);
    // A client command, its packet's payload. `truncated`: the packet is past the cap and
    // `payload` its first piece at most, of `wholeBytes` payload bytes in all.
    void command(QByteArrayView payload, bool truncated, quint64 wholeBytes = 0);
    // Queues the command of a packet past the cap with the first piece held (clientDropHead), with
    // clientDropBytes as its request size.
    void oversizedCommand();
    // The packet the server answered early has ended (or nothing more of it can come): its
    // command or record gets the request size, and records flow again.
    void refusedPacketEnded();
    void registryCommand(QByteArrayView payload, Command* entry);
    void applyRegistryCommand(QByteArrayView payload, Command* entry);
    void drainDeferred();
    Command& push(Command::Kind kind, QByteArrayView payload);
    void pop();
    void activateHead();
    void closeCursor(quint32 id);
    void closeAllCursors();
    void finishQuery(const Command& c, const MysqlResponse& reply, double endMs);
    [[nodiscard]] QByteArray ownedText(QByteArrayView text);
    void finishIncomplete(Command& c, MysqlResponse reply, double endMs, bool connectionLost);
    void stopAnalysis(CaptureStop reason, const QString& detail = QString());
    void updateInFlight() { inFlight = !commands.empty() || !cursors.isEmpty(); }
    // A client chunk begins a new request: nothing is in flight and no part of a client packet
    // or compressed frame is held from earlier chunks or being passed over.
    [[nodiscard]] bool requestStarts() const
    {
        return !inFlight && clientBuffer.isEmpty() && clientLongPacket.isEmpty()
            && clientCompressedBuffer.isEmpty() && !clientSkipping && !clientDropContinues;
    }
    void append(StatementRecord&& record);
    [[nodiscard]] const QDateTime& finishTime();
    void emitPending();
    [[nodiscard]] double nowMs() const;

    QByteArray serverBuffer; // a server packet header not yet whole
    QByteArray clientCompressedBuffer;
    QByteArray serverCompressedBuffer;
    QByteArray serverPacketHead; // head of the server packet being received
    QByteArray inflated; // scratch for one inflated frame
    std::unique_ptr<Inflater> inflater;
    quint64 serverPacketPayload = 0; // payload bytes announced so far over its pieces
    quint64 serverPacketBytes = 0; // wire bytes received so far, headers included
    quint64 serverPieceRemaining = 0;
    quint32 serverPieceLength = 0;
    bool serverInPiece = false;
    quint64 clientSkipRemaining = 0;
    quint32 clientSkipLength = 0;
    bool clientSkipping = false;
    ClientDrop clientDrop = ClientDrop::None; // why the current client packet is passed over
    bool clientDropContinues = false; // the passed-over packet has more 16 MiB pieces
    // A packet past the cap: its first piece (header kept). clientDropBytes: the payload bytes
    // of a packet past the cap, or of one the server answered before it was whole, so far,
    // held and passed over: its request size once its last piece is passed.
    QByteArray clientDropHead;
    quint64 clientDropBytes = 0;
    // The command of a packet the server answered before it was whole (0: none), while the rest
    // of the packet is passed over; and its record's place among the pending ones (-1: not
    // made yet). Records are held back meanwhile, so that the record leaves with its whole
    // request size.
    quint64 refusedSerial = 0;
    qsizetype refusedRecord = -1;
    bool infileActive = false; // the client is sending a LOCAL INFILE file
    bool authExchange = false; // a COM_CHANGE_USER awaits its final OK or ERR

    CommandQueue commands;
    bool headActive = false;
    quint64 headSkip = 0; // packets of a prepare reply still to pass
    QHash<quint32, OpenCursor> cursors;
    std::deque<Deferred> deferred;
    qint64 deferredBytes = 0;
    qint64 pendingBytes = 0;
    quint64 nextSerial = 1;
    quint64 preparesSent = 0;
    quint64 preparesDone = 0;

    // Times: the relay's request clock restarts at the first byte of a request sent while nothing
    // is in flight; `restartMs` is that moment on our own clock, so the relay's readings map onto
    // one time line and pipelined requests get their own start.
    // Monotonic, as QElapsedTimer's, read straight from the standard clock: a request start is
    // read per client chunk.
    std::chrono::steady_clock::time_point clockStart = std::chrono::steady_clock::now();
    double restartMs = 0;
    double requestMs = 0; // start of the client packet being read: when its first bytes came
    double clientChunkMs = 0; // when the client chunk being read came
    double clientReadMs = 0; // when the client bytes being read came
    double clientFrameMs = 0; // when the client's compressed frame held over began

    // Records finished within one millisecond share their finish time: turning the clock into
    // local time costs more than all the rest of a record.
    qint64 finishTimeMs = -1;
    QDateTime finishTimeLocal;
    LocalClock localClock;

    // The relay's request clock (see relayedToServer).
    QElapsedTimer requestClock;
    QTimer* batchTimer = nullptr;
    bool started = false;
    bool disconnected = false;
};
