#include "capture/threadhandler.h"

#include "capture/bytereader.h"
#include "capture/threadhandlerparts.h"

#include <QTimer>

// Replies: each server packet of the command phase matched to the command at the head of the
// queue, rows counted, and a finished statement made a record.

using namespace MysqlProtocol;
using namespace ThreadHandlerParts;

// The common case: packets lying whole in the chunk, each looked at where it lies. Rows in the
// middle of a result are only counted. Stops before a packet that is not whole here or is sent
// in pieces, and after one that stops the analysis or switches compression on; returns the
// bytes of the packets it took.
qsizetype ThreadHandler::serverWholePackets(QByteArrayView data, qsizetype keep, double ms)
{
    const bool wasCompressed = compressed;
    ByteReader r(data);
    qsizetype used = 0;
    // While a statement's reply is at the head, its packets go to `response` straight away.
    Command* statement = statementAtHead();
    bool inRows = replyAtHead() && response.inRows();
    // Rows counted here and not yet added to `response`.
    quint64 rows = 0;
    quint64 rowBytes = 0;
    quint32 header = 0;
    QByteArrayView payload;
    while (r.u32le(header)) {
        // The payload length (3 bytes), then the sequence number.
        const quint32 length = header & MaxPiece;
        if (length == MaxPiece || !r.bytes(length, payload))
            break;
        used = r.position();
        const quint64 wire = quint64(length) + HeaderSize;
        if (inRows && MysqlResponse::isPlainRow(payload)) {
            ++rows;
            rowBytes += wire;
            continue;
        }
        if (rows > 0)
            response.addRows(std::exchange(rows, 0), std::exchange(rowBytes, 0));
        const QByteArrayView head = payload.first(qMin(payload.size(), headSize(payload, keep)));
        if (statement && statementReply(*statement, head, length, wire, ms)) {
            inRows = response.inRows();
            continue; // the same reply goes on
        }
        if (!statement)
            processServerPacket(head, length, wire, ms);
        if (analysisStopped || compressed != wasCompressed)
            break;
        statement = statementAtHead();
        inRows = replyAtHead() && response.inRows();
    }
    if (rows > 0)
        response.addRows(rows, rowBytes);
    return used;
}

void ThreadHandler::processServerPacket(QByteArrayView head, quint64 payloadLength,
                                        quint64 wireBytes, double ms)
{
    if (!commandPhase) {
        loginPacket(head);
        return;
    }
    if (commands.empty() && !adoptUnfinishedRequest())
        return; // nothing asked: the server's last words before it closes, for instance
    Command& c = commands.front();
    if (c.kind != Command::Statement && c.kind != Command::Result) {
        otherReply(c, head, payloadLength, wireBytes, ms);
        return;
    }
    (void)statementReply(c, head, payloadLength, wireBytes, ms);
}

// The common case: a packet of the reply to a statement (or to a command whose reply has the
// same shape). True while that reply goes on; false once it has ended or left a cursor open,
// and the head of the queue has moved on.
Q_ALWAYS_INLINE bool ThreadHandler::statementReply(Command& c, QByteArrayView head,
                                                   quint64 payloadLength, quint64 wireBytes,
                                                   double ms)
{
    const MysqlResponse::State before = response.state;
    const bool done = response.consume(head, payloadLength, wireBytes);
    if (response.state == MysqlResponse::LocalInfile && before != MysqlResponse::LocalInfile)
        infileActive = true;
    if (done) {
        infileActive = false;
        if (c.kind == Command::Statement)
            finishQuery(c, response, restartMs + ms);
        pop();
        return false;
    }
    if (response.suspended && c.isExecute) {
        cursorOpened(c, restartMs + ms);
        return false;
    }
    return true;
}

void ThreadHandler::cursorOpened(const Command& c, double endMs)
{
    // The cursor stays open; its rows come with COM_STMT_FETCH replies.
    OpenCursor cursor {c, response, endMs};
    cursors.insert(cursor.statement.stmtId, std::move(cursor));
    pop();
}

void ThreadHandler::otherReply(Command& c, QByteArrayView head, quint64 payloadLength,
                               quint64 wireBytes, double ms)
{
    const quint8 first = head.isEmpty() ? 0 : quint8(head[0]);
    const double endMs = restartMs + ms;
    switch (c.kind) {
    case Command::Statement:
    case Command::Result:
        break; // processServerPacket() follows these
    case Command::Fetch: {
        const bool done = response.consume(head, payloadLength, wireBytes);
        if (!done && !response.suspended)
            break;
        const auto it = cursors.find(c.stmtId);
        if (it != cursors.end()) {
            if (done) {
                const OpenCursor cursor = std::move(*it);
                cursors.erase(it);
                finishQuery(cursor.statement, response, endMs);
            } else {
                it->reply = response;
                it->lastMs = endMs;
            }
        }
        pop();
        break;
    }
    case Command::Prepare:
        if (headSkip == PrepareNotAnswered) {
            headSkip = 0;
            prepared.pendingPrepare = c.text;
            prepared.server(head);
            if (first == ErrHeader && !isProgressReport(head)) {
                // The server refused the statement: it will never be executed, so the prepare
                // is the whole record of what the client asked, complete with its error.
                MysqlResponse refused;
                refused.begin(capabilities);
                (void)refused.consume(head, payloadLength, wireBytes);
                c.mode = modePrepared(true);
                finishQuery(c, refused, endMs);
            }
            ByteReader r(head);
            quint8 status = 0;
            quint32 id = 0;
            quint16 columns = 0;
            quint16 params = 0;
            quint8 filler = 0;
            quint16 warnings = 0;
            quint8 metadataFollows = 0;
            if (r.u8(status) && status == OkHeader && r.u32le(id) && r.u16le(columns)
                && r.u16le(params)) {
                // Parameter definitions, then column definitions, each list closed by an EOF
                // unless EOF packets are deprecated. With optional result-set metadata the byte
                // after the warning count says whether they are sent at all; a reply without
                // that byte sends them.
                const bool eofs = !(capabilities & ClientDeprecateEof);
                const bool definitions = !(capabilities & ClientOptionalResultsetMetadata)
                    || !(r.u8(filler) && r.u16le(warnings) && r.u8(metadataFollows))
                    || metadataFollows != 0;
                if (definitions)
                    headSkip = quint64(params) + columns + (eofs && params ? 1 : 0)
                        + (eofs && columns ? 1 : 0);
            }
        } else {
            --headSkip;
        }
        if (headSkip == 0)
            pop();
        break;
    case Command::OnePacket:
        if (!isProgressReport(head))
            pop();
        break;
    case Command::FieldList:
        if ((first == ErrHeader && !isProgressReport(head))
            || (first == EofHeader && payloadLength < MaxPiece))
            pop();
        break;
    case Command::ChangeUser:
        if (first == OkHeader || (first == ErrHeader && !isProgressReport(head))) {
            authExchange = false;
            pop();
        }
        break;
    case Command::InitDb:
        if (first == OkHeader) {
            // Records made so far belong to the previous database: hand them on first.
            const QString name = QString::fromUtf8(c.text);
            pop();
            emitPending();
            emit newDbName(name);
        } else if (!isProgressReport(head)) {
            pop();
        }
        break;
    case Command::CloseCursor:
        pop();
        break;
    }
}

void ThreadHandler::finishQuery(const Command& c, const MysqlResponse& reply, double endMs)
{
    StatementRecord record;
    record.finishedAt = finishTime();
    record.elapsedMs = qMax(0.0, endMs - c.startMs);
    record.sql = c.text;
    record.requestKb = c.requestKb;
    record.responseKb = float(double(reply.bytes) / 1024.0);
    record.rows = quint32(qMin(reply.rows, quint64(0xFFFFFFFF)));
    record.error = reply.error;
    record.sqlstate = reply.sqlState;
    record.mode = c.mode;
    record.errorMessage = reply.errorMessage;
    if (refusedSerial != 0 && c.serial == refusedSerial)
        refusedRecord = qsizetype(pendingQueries.size());
    append(std::move(record));
}

void ThreadHandler::finishIncomplete(Command& c, MysqlResponse reply, double endMs,
                                     bool connectionLost)
{
    if (c.awaitingText) {
        // The prepare this execute waited for was never answered.
        c.text = QByteArray(MysqlPreparedStatements::Marker);
        c.mode = modePrepared(false);
    }
    if (connectionLost) {
        reply.error = true;
        reply.sqlState = QStringLiteral("08006");
    }
    c.mode += QLatin1String("-response-incomplete");
    finishQuery(c, reply, endMs);
}

Q_ALWAYS_INLINE void ThreadHandler::append(StatementRecord&& record)
{
    pendingQueries.emplace_back(std::move(record));
    if (started && !batchTimer->isActive())
        batchTimer->start();
}

Q_ALWAYS_INLINE const QDateTime& ThreadHandler::finishTime()
{
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    if (ms != finishTimeMs) {
        finishTimeMs = ms;
        finishTimeLocal = localClock.at(ms);
    }
    return finishTimeLocal;
}
