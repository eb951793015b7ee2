#include "capture/threadhandler.h"

#include "capture/bytereader.h"
#include "capture/threadhandlerparts.h"

#include <algorithm>
#include <utility>
#include <vector>

// Commands: each client command queued for its reply, prepared-statement commands applied to
// the registry in the order the server runs them, open cursors closed.

using namespace MysqlProtocol;
using namespace ThreadHandlerParts;

namespace {

QString modeSimple()
{
    return QStringLiteral("simple");
}

} // namespace

// A statement of 16 MiB or more is held once: the joined packet becomes its text (the header,
// command byte and any query attributes before it are dropped from the front, which moves no
// byte). Any other text is copied out of the chunk it lies in.
QByteArray ThreadHandler::ownedText(QByteArrayView text)
{
    if (joinedPacket && !text.isEmpty() && text.data() >= joinedPacket->constData()
        && text.data() + text.size() <= joinedPacket->constData() + joinedPacket->size()) {
        QByteArray owned = std::exchange(*joinedPacket, QByteArray());
        const qsizetype offset = text.data() - owned.constData();
        owned.truncate(offset + text.size());
        // Room the joining grew beyond the packet goes back (in place: the front is still the
        // allocation's own), then the front is dropped by moving the start only.
        owned.squeeze();
        owned.remove(0, offset);
        return owned;
    }
    return text.toByteArray();
}

void ThreadHandler::command(QByteArrayView payload, bool truncated, quint64 wholeBytes)
{
    // Built where it is queued; stopAnalysis() clears it with the queue.
    Command& c = commands.startBack();
    c.serial = nextSerial++;
    c.startMs = requestMs;
    // The payload less its command byte, in single precision.
    const quint64 payloadBytes = truncated ? wholeBytes : quint64(payload.size());
    c.requestKb = float(payloadBytes - 1) * (1.0f / 1024.0f);
    switch (quint8(payload[0])) {
    case ComQuery: {
        // A text past the cap is recorded as far as its first piece carries it.
        c.kind = Command::Statement;
        QByteArrayView text;
        (void)MysqlPreparedStatements::queryText(payload.sliced(1), capabilities, text);
        c.text = ownedText(text);
        c.mode = modeSimple();
        break;
    }
    case ComStmtExecute:
        if (truncated) {
            // Its values are past the cap: the statement is recorded without them, and the
            // registry is left as it was.
            c.kind = Command::Statement;
            c.isExecute = true;
            c.closesCursor = true;
            ByteReader r(payload);
            quint32 id = 0;
            if (r.skip(1) && r.u32le(id))
                c.stmtId = prepared.resolve(id);
            c.text = QByteArray(MysqlPreparedStatements::Marker);
            c.mode = modePrepared(false);
            break;
        }
        c.kind = Command::Statement;
        c.isExecute = true;
        c.closesCursor = true;
        registryCommand(payload, &c);
        break;
    case ComStmtPrepare:
        c.kind = Command::Prepare;
        if (!truncated)
            c.text = payload.sliced(1).toByteArray();
        preparesSent = c.serial;
        break;
    case ComStmtSendLongData:
        commands.dropBack(); // no reply
        if (!truncated)
            registryCommand(payload, nullptr);
        return;
    case ComStmtClose:
        c.kind = Command::CloseCursor;
        c.closesCursor = true;
        registryCommand(payload, &c);
        break;
    case ComStmtReset:
        c.kind = Command::OnePacket;
        c.closesCursor = true;
        registryCommand(payload, &c);
        break;
    case ComStmtFetch:
        c.kind = Command::Fetch;
        registryCommand(payload, &c);
        break;
    case ComInitDb:
        c.kind = Command::InitDb;
        c.text = payload.sliced(1).toByteArray();
        break;
    case ComChangeUser:
        c.kind = Command::ChangeUser;
        c.closesAllCursors = true;
        registryCommand(payload, nullptr);
        authExchange = true;
        break;
    case ComResetConnection:
        c.kind = Command::OnePacket;
        c.closesAllCursors = true;
        registryCommand(payload, nullptr);
        break;
    case ComQuit:
        commands.dropBack();
        return;
    case ComFieldList:
        c.kind = Command::FieldList;
        break;
    case ComProcessInfo:
    case ComStmtBulkExecute:
        c.kind = Command::Result;
        break;
    case ComBinlogDump:
    case ComBinlogDumpGtid:
    case ComClone:
        stopAnalysis(CaptureStop::Replication);
        return;
    default:
        // COM_PING, COM_STATISTICS, COM_SET_OPTION, COM_PROCESS_KILL, COM_REFRESH, COM_DEBUG and
        // commands the server does not know (it answers ERR): one packet each.
        c.kind = Command::OnePacket;
        break;
    }
    if (analysisStopped) {
        commands.clear(); // the command in the making; the queue is empty once stopped
        return;
    }
    if (qsizetype(commands.size()) >= MaxPendingCommands
        || pendingBytes + c.text.size() > maxPendingBytes) {
        stopAnalysis(CaptureStop::TooMuchAhead, QStringLiteral("commands"));
        return;
    }
    pendingBytes += c.text.size();
    commands.commitBack();
    if (commands.size() == 1)
        activateHead();
    updateInFlight();
}

// Commands that read or change the prepared-statement registry run in the order the server
// runs them: one naming MariaDB's "last prepared" statement waits for the reply of a prepare
// still on its way, and every registry command after it waits too.
void ThreadHandler::registryCommand(QByteArrayView payload, Command* entry)
{
    const auto command = quint8(payload[0]);
    const bool hasId = command == ComStmtExecute || command == ComStmtSendLongData
        || command == ComStmtClose || command == ComStmtReset || command == ComStmtFetch;
    quint32 id = 0;
    ByteReader r(payload);
    const bool lastPrepared = hasId && r.skip(1) && r.u32le(id)
        && id == MysqlPreparedStatements::LastPreparedId && preparesSent > preparesDone;
    if (deferred.empty() && !lastPrepared) {
        applyRegistryCommand(payload, entry);
        return;
    }
    if (deferredBytes + payload.size() > MaxDeferredBytes) {
        stopAnalysis(CaptureStop::TooMuchAhead, QStringLiteral("deferred registry commands"));
        return;
    }
    Deferred d;
    d.payload = payload.toByteArray();
    d.waitsForPrepare = lastPrepared ? preparesSent : deferred.back().waitsForPrepare;
    d.commandSerial = entry ? entry->serial : 0;
    deferredBytes += d.payload.size();
    deferred.push_back(std::move(d));
    if (entry && command == ComStmtExecute)
        entry->awaitingText = true;
}

void ThreadHandler::applyRegistryCommand(QByteArrayView payload, Command* entry)
{
    const auto command = quint8(payload[0]);
    ByteReader r(payload);
    quint32 id = 0;
    (void)(r.skip(1) && r.u32le(id));
    const quint32 resolved = prepared.resolve(id);
    bool starts = false;
    bool complete = true;
    QByteArray text;
    if (command != ComStmtFetch)
        text = prepared.client(payload, starts, complete);
    if (!entry)
        return;
    entry->stmtId = resolved;
    if (command == ComStmtExecute) {
        entry->awaitingText = false;
        entry->mode = modePrepared(complete);
        entry->text = std::move(text);
    }
}

void ThreadHandler::drainDeferred()
{
    while (!deferred.empty() && deferred.front().waitsForPrepare <= preparesDone) {
        const Deferred d = std::move(deferred.front());
        deferred.pop_front();
        deferredBytes -= d.payload.size();
        Command* entry = nullptr;
        if (d.commandSerial) {
            for (Command& c : commands) {
                if (c.serial == d.commandSerial) {
                    entry = &c;
                    break;
                }
            }
        }
        applyRegistryCommand(d.payload, entry);
        // The entry is queued and counted already, without its text until now. (An execute
        // applied at once gets its text before it is queued, and counted then.)
        if (entry)
            pendingBytes += entry->text.size();
    }
}

void ThreadHandler::activateHead()
{
    while (!commands.empty() && !headActive) {
        Command& c = commands.front();
        headActive = true;
        if (c.closesAllCursors)
            closeAllCursors();
        else if (c.closesCursor && !cursors.isEmpty())
            closeCursor(c.stmtId);
        switch (c.kind) {
        case Command::Statement:
        case Command::Result:
            response.begin(capabilities);
            break;
        case Command::Fetch: {
            const auto it = cursors.constFind(c.stmtId);
            if (it != cursors.cend()) {
                response = it->reply;
            } else {
                response.begin(capabilities);
                response.state = MysqlResponse::Rows;
            }
            break;
        }
        case Command::Prepare:
            headSkip = PrepareNotAnswered;
            break;
        case Command::CloseCursor:
            // No reply: the next command is at the head now.
            pendingBytes -= c.text.size();
            commands.pop_front();
            headActive = false;
            break;
        default:
            break;
        }
    }
}

void ThreadHandler::pop()
{
    const Command& done = commands.front();
    pendingBytes -= done.text.size();
    const bool prepare = done.kind == Command::Prepare;
    const quint64 serial = done.serial;
    commands.pop_front();
    headActive = false;
    if (prepare) {
        preparesDone = serial;
        drainDeferred();
    }
    if (!commands.empty())
        activateHead();
    updateInFlight();
}

void ThreadHandler::closeCursor(quint32 id)
{
    if (cursors.isEmpty())
        return;
    const auto it = cursors.find(id);
    if (it == cursors.end())
        return;
    // The client closed the cursor before its last row: the statement ends with what it read.
    const OpenCursor cursor = std::move(*it);
    cursors.erase(it);
    finishQuery(cursor.statement, cursor.reply, cursor.lastMs);
}

void ThreadHandler::closeAllCursors()
{
    // In the order their statements came: each cursor's serial is read once, beside its id.
    std::vector<std::pair<quint64, quint32>> order;
    order.reserve(std::size_t(cursors.size()));
    for (const auto& [id, cursor] : cursors.asKeyValueRange())
        order.emplace_back(cursor.statement.serial, id);
    std::sort(order.begin(), order.end());
    for (const auto& entry : order)
        closeCursor(entry.second);
}
