#include "capture/threadhandler.h"

#include "capture/threadhandlerparts.h"

#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>

// The analyser's life: made with the connection, fed by the relay, stopped for good when it
// meets what it cannot follow, ended with the connection; records handed on in batches.
// The reading itself: packets (threadhandlerpackets.cpp), login (threadhandlerlogin.cpp),
// commands (threadhandlercommands.cpp), replies (threadhandlerreplies.cpp).

// Silent unless asked for (QT_LOGGING_RULES="tessivo.capture.mysql.info=true").
Q_LOGGING_CATEGORY(lcMysqlAnalysis, "tessivo.capture.mysql", QtWarningMsg)

ThreadHandler::ThreadHandler(QObject* parent)
    : ThreadHandler(MaxPacket, MaxPendingBytes, parent) { }

ThreadHandler::ThreadHandler(qsizetype packetCap, qint64 pendingCap, QObject* parent)
    : QObject(parent), connectionStart(QDateTime::currentDateTime()), maxPacket(packetCap),
      maxPendingBytes(pendingCap)
{
    batchTimer = new QTimer(this);
    batchTimer->setInterval(BatchIntervalMs);
    connect(batchTimer, &QTimer::timeout, this, &ThreadHandler::onTimeout);
}

ThreadHandler::~ThreadHandler() = default;

QTime ThreadHandler::connectionDuration(qint64 ms)
{
    // The duration is a time of day: a day or more shows as the day's last moment instead of
    // wrapping round to a short connection.
    constexpr qint64 lastMsOfDay = 24 * 3600 * 1000 - 1;
    return QTime(0, 0).addMSecs(int(std::clamp<qint64>(ms, 0, lastMsOfDay)));
}

void ThreadHandler::relayedToServer(QByteArrayView chunk)
{
    if (analysisStopped)
        return;
    // The request clock runs from the first chunk of each new request, so a reply is timed from
    // its request's start. The chunk is read in place; only what is kept past this call is copied.
    if (requestStarts())
        requestClock.restart();
    handlerClient(chunk);
}

void ThreadHandler::relayedToClient(QByteArrayView chunk)
{
    if (analysisStopped)
        return;
    handlerMysql(chunk, double(requestClock.nsecsElapsed()) / 1e6);
}

void ThreadHandler::relayClosing(qint64 connectionMs)
{
    // A statement still waiting for its answer is finished as failed.
    const double ms = requestClock.isValid() ? double(requestClock.nsecsElapsed()) / 1e6 : 0.0;
    onDisconnectSession(connectionDuration(connectionMs), ms);
}

void ThreadHandler::start()
{
    started = true;
    requestClock.start();
    if (!pendingQueries.empty() && !batchTimer->isActive())
        batchTimer->start();
}

void ThreadHandler::handlerClient(QByteArrayView data)
{
    if (analysisStopped || data.isEmpty())
        return;
    clientChunkMs = nowMs();
    clientReadMs = clientChunkMs;
    // The relay restarts its request clock here (see `restartMs`).
    if (requestStarts())
        restartMs = clientChunkMs;
    if (compressed)
        compressedInput(clientCompressedBuffer, data, true, 0);
    else
        clientPlain(data);
    if (analysisStopped) {
        clientCompressedBuffer.clear();
        inflated.clear();
    }
}

void ThreadHandler::handlerMysql(QByteArrayView data, double ms)
{
    if (analysisStopped || data.isEmpty())
        return;
    QByteArrayView rest = data;
    // The common case: the command phase, nothing held over from the last chunk.
    if (commandPhase && !compressed && !serverInPiece && serverBuffer.isEmpty()
        && serverPacketBytes == 0)
        rest = rest.sliced(serverWholePackets(rest, PacketHead, ms));
    while (!rest.isEmpty() && !analysisStopped) {
        if (compressed) {
            compressedInput(serverCompressedBuffer, rest, false, ms);
            break;
        }
        // Returns what follows the OK packet that switched compression on, if any.
        rest = serverPlain(rest, ms);
    }
    if (analysisStopped) {
        serverCompressedBuffer.clear();
        inflated.clear();
    }
}

void ThreadHandler::onDisconnectSession(QTime time, double ms)
{
    if (disconnected)
        return;
    disconnected = true;
    batchTimer->stop();
    // Nothing more of a packet the server answered early can come.
    refusedPacketEnded();
    if (!analysisStopped) {
        const double endMs = restartMs + ms;
        // Bytes of a server packet that never completed still belong to the reply.
        const quint64 partial = serverPacketBytes + quint64(serverBuffer.size());
        QList<OpenCursor> open = cursors.values();
        std::sort(open.begin(), open.end(), [](const OpenCursor& a, const OpenCursor& b) {
            return a.statement.serial < b.statement.serial;
        });
        const bool headFetch
            = headActive && !commands.empty() && commands.front().kind == Command::Fetch;
        for (OpenCursor& cursor : open) {
            MysqlResponse reply = cursor.reply;
            if (headFetch && cursor.statement.stmtId == commands.front().stmtId) {
                reply = response;
                reply.bytes += partial;
            }
            finishIncomplete(cursor.statement, reply, endMs, true);
        }
        cursors.clear();
        bool head = true;
        for (Command& c : commands) {
            if (c.kind == Command::Statement) {
                MysqlResponse reply;
                if (head && headActive) {
                    reply = response;
                    reply.bytes += partial;
                }
                finishIncomplete(c, reply, endMs, true);
            }
            head = false;
        }
        commands.clear();
    }
    analysisStopped = true;
    inFlight = false;
    emitPending();
    emit disconnectDb(time);
}

void ThreadHandler::stopAnalysis(CaptureStop reason, const QString& detail)
{
    if (analysisStopped)
        return;
    refusedPacketEnded();
    qCInfo(lcMysqlAnalysis, "analysis of a connection stopped: %s %s",
           captureStopToken(reason).data(), qUtf8Printable(detail));
    // What was asked before is still recorded, as waiting for a reply we can no longer read.
    const double endMs = nowMs();
    QList<OpenCursor> open = cursors.values();
    std::sort(open.begin(), open.end(), [](const OpenCursor& a, const OpenCursor& b) {
        return a.statement.serial < b.statement.serial;
    });
    for (OpenCursor& cursor : open)
        finishIncomplete(cursor.statement, cursor.reply, endMs, false);
    bool head = true;
    for (Command& c : commands) {
        if (c.kind == Command::Statement)
            finishIncomplete(c, head && headActive ? response : MysqlResponse(), endMs, false);
        head = false;
    }
    analysisStopped = true;
    stopReason = reason;
    cursors.clear();
    commands.clear();
    deferred.clear();
    deferredBytes = 0;
    pendingBytes = 0;
    headActive = false;
    inFlight = false;
    clientBuffer.clear();
    clientLongPacket.clear();
    clientLongStreaming = false;
    clientDropHead.clear();
    serverBuffer.clear();
    serverPacketHead.clear();
    serverPacketBytes = 0;
    serverPacketPayload = 0;
    emit captureStopped(connectionStart, userName, dbName, reason);
}

void ThreadHandler::emitPending()
{
    if (pendingQueries.empty())
        return;
    // The batch becomes a list in one go; the vector keeps its room for the next batch.
    QList<StatementRecord> batch(std::make_move_iterator(pendingQueries.begin()),
                                 std::make_move_iterator(pendingQueries.end()));
    pendingQueries.clear();
    if (pendingQueries.capacity() > std::size_t(MaxKeptBatch))
        pendingQueries.shrink_to_fit();
    emit newQueries(std::move(batch));
}

void ThreadHandler::onTimeout()
{
    // A record whose request is still arriving leaves once its size is known.
    if (refusedSerial != 0)
        return;
    // The timer runs only while records wait, so idle connections cost nothing.
    if (pendingQueries.empty())
        batchTimer->stop();
    else
        emitPending();
}

Q_ALWAYS_INLINE double ThreadHandler::nowMs() const
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - clockStart)
        .count();
}
