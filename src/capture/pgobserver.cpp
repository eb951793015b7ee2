#include "capture/pgobserver.h"

#include "capture/bytereader.h"

#include <QJsonValue>
#include <QMetaMethod>

namespace {

// Special request codes of a startup-phase packet: 1234 in the upper 16 bits.
constexpr quint32 kCancelRequestCode = 80877102; // 1234 << 16 | 5678
constexpr quint32 kSslRequestCode = 80877103; // 1234 << 16 | 5679
constexpr quint32 kGssEncRequestCode = 80877104; // 1234 << 16 | 5680
constexpr quint32 kProtocolMajor = 3;
// The first byte of a TLS record (handshake): a client that starts TLS without asking.
constexpr char kTlsHandshake = 0x16;
// Wire size of a regular message header: type byte and length word.
constexpr qsizetype kHeaderSize = 5;

// The reasons as a capture event's "reason" states them.
QString reasonText(CaptureStop reason)
{
    switch (reason) {
    case CaptureStop::PgDirectTls:
        return QStringLiteral(
            "Direct TLS connection: traffic forwarded; SQL profiling unavailable");
    case CaptureStop::PgStartup:
        return QStringLiteral("Invalid or oversized PostgreSQL startup message");
    case CaptureStop::PgCancelRequest:
        return QStringLiteral("CancelRequest forwarded (separate cancellation connection)");
    case CaptureStop::PgProtocolVersion:
        return QStringLiteral("Unsupported PostgreSQL protocol version");
    case CaptureStop::PgStartupParameters:
        return QStringLiteral("Malformed PostgreSQL startup parameters");
    case CaptureStop::PgEncrypted:
        return QStringLiteral("Encrypted connection: traffic forwarded; SQL profiling unavailable");
    case CaptureStop::PgNegotiation:
        return QStringLiteral("Unexpected encryption negotiation response");
    case CaptureStop::PgMessage:
        return QStringLiteral("Invalid or oversized PostgreSQL message; observation stopped");
    case CaptureStop::PgUnsupported:
        return QStringLiteral("Unsupported frontend message; traffic still forwarded");
    case CaptureStop::PgQueueLimit:
        return QStringLiteral("PostgreSQL observation queue limit reached");
    case CaptureStop::PgMalformed:
        return QStringLiteral("Malformed frontend message; observation stopped");
    case CaptureStop::PgMetadataLimit:
        return QStringLiteral(
            "PostgreSQL observation metadata limit reached; traffic still forwarded");
    case CaptureStop::PgEncoding:
        return QStringLiteral("Prototype observes UTF8 sessions only; traffic still forwarded");
    case CaptureStop::PgIncomplete:
        return QStringLiteral("Connection closed with incomplete PostgreSQL operations");
    default:
        return QString();
    }
}

const QString kModeSimple = QStringLiteral("simple-batch");
const QString kModeExtended = QStringLiteral("extended");

// The bytes up to the next 0 byte, as a string of their own; fails when there is none.
bool cstring(ByteReader& reader, QByteArray& out)
{
    QByteArrayView value;
    if (!reader.cstring(value))
        return false;
    out = value.toByteArray();
    return true;
}

// The SQLSTATE (field 'C') of an ErrorResponse body: fields are a type byte and a 0-terminated
// value, the list ends at a 0 type byte.
QString errorCode(QByteArrayView body)
{
    ByteReader r(body);
    quint8 field = 0;
    while (r.u8(field) && field != '\0') {
        QByteArrayView value;
        if (!r.cstring(value))
            break;
        if (field == 'C')
            return QString::fromLatin1(value);
    }
    return QString();
}

// The message (field 'M') of an ErrorResponse body, cut to kMaxErrorMessageBytes.
QByteArray errorMessage(QByteArrayView body)
{
    ByteReader r(body);
    quint8 field = 0;
    while (r.u8(field) && field != '\0') {
        QByteArrayView value;
        if (!r.cstring(value))
            break;
        if (field == 'M')
            return boundedErrorMessage(value);
    }
    return QByteArray();
}

bool isUtf8Encoding(QByteArrayView value)
{
    return value == "UTF8" || value == "UNICODE" || value == "UTF-8";
}

} // namespace

PgObserver::PgObserver(QObject* parent) : QObject(parent)
{
    clock.start();
}

void PgObserver::clientData(QByteArrayView chunk)
{
    if (disabled || chunk.isEmpty())
        return;
    consume(true, chunk);
}

void PgObserver::serverData(QByteArrayView chunk)
{
    if (disabled || chunk.isEmpty())
        return;
    if (awaitingEncryptionReply) {
        if (serverBuffer.isEmpty()) {
            encryptionAnswer(chunk);
        } else {
            // Bytes a misbehaving server sent earlier come first.
            const QByteArray all = serverBuffer + chunk.toByteArray();
            serverBuffer.clear();
            encryptionAnswer(all);
        }
        return;
    }
    consume(false, chunk);
}

void PgObserver::disconnected()
{
    if (!pending.empty())
        disable(CaptureStop::PgIncomplete);
}

// Frames what the side holds plus the new chunk. The held bytes are always the start of one
// incomplete message (or client bytes waiting for the server's encryption answer); only as many
// chunk bytes as that message needs are copied to it, the rest of the chunk is framed in place,
// and only its incomplete tail is kept for the next chunk.
void PgObserver::consume(bool client, QByteArrayView chunk)
{
    QByteArray& buffer = client ? clientBuffer : serverBuffer;
    qsizetype used = 0;

    if (!buffer.isEmpty()) {
        qsizetype offset = 0;
        while (!disabled && offset < buffer.size()) {
            const Frame f = frame(client, QByteArrayView(buffer).sliced(offset));
            if (disabled)
                return;
            if (f.consumed > 0) {
                offset += f.consumed;
                continue;
            }
            const qsizetype missing = f.needed - (buffer.size() - offset);
            const qsizetype take = std::min(missing, chunk.size() - used);
            if (f.needed == 0 || take <= 0) {
                // Waiting for the encryption answer, or the chunk ran out: keep the rest.
                buffer.remove(0, offset);
                offset = 0;
                if (f.needed == 0 && used < chunk.size()) {
                    if (buffer.size() + chunk.size() - used > kMaxHeldClientBytes) {
                        disable(CaptureStop::PgStartup);
                        return;
                    }
                    buffer.append(chunk.sliced(used));
                }
                return;
            }
            buffer.append(chunk.sliced(used, take));
            used += take;
        }
        if (disabled)
            return;
        buffer.clear();
    }

    while (!disabled && used < chunk.size()) {
        const Frame f = frame(client, chunk.sliced(used));
        if (disabled)
            return;
        if (f.consumed == 0)
            break;
        used += f.consumed;
    }
    if (disabled || used == chunk.size())
        return;
    if (client && awaitingEncryptionReply && chunk.size() - used > kMaxHeldClientBytes) {
        disable(CaptureStop::PgStartup);
        return;
    }
    buffer = chunk.sliced(used).toByteArray();
}

PgObserver::Frame PgObserver::frame(bool client, QByteArrayView data)
{
    if (client && awaitingEncryptionReply)
        return {};
    if (client && awaitingStartup)
        return startupPacket(data);

    // A type byte, then a length word that counts itself and the body.
    ByteReader r(data);
    quint8 type = 0;
    quint32 length = 0;
    if (!r.u8(type) || !r.u32be(length))
        return {0, kHeaderSize};
    if (length < kMinMessageLength || length > kMaxMessageLength) {
        disable(CaptureStop::PgMessage);
        return {};
    }
    const qsizetype size = qsizetype(1 + length);
    QByteArrayView body;
    if (!r.bytes(length - 4, body))
        return {0, size};
    if (client)
        frontend(char(type), body, size);
    else
        backend(char(type), body, size);
    return {size, 0};
}

PgObserver::Frame PgObserver::startupPacket(QByteArrayView data)
{
    if (data[0] == kTlsHandshake) {
        disable(CaptureStop::PgDirectTls);
        return {};
    }
    // A length word that counts itself, a request code, then the request's own bytes.
    ByteReader head(data);
    quint32 length = 0;
    if (data.size() < kMinStartupLength || !head.u32be(length))
        return {0, qsizetype(kMinStartupLength)};
    if (length < kMinStartupLength || length > kMaxStartupLength) {
        disable(CaptureStop::PgStartup);
        return {};
    }
    if (data.size() < qsizetype(length))
        return {0, qsizetype(length)};
    ByteReader r(data.first(qsizetype(length)));
    quint32 code = 0;
    if (!r.skip(4) || !r.u32be(code)) {
        disable(CaptureStop::PgStartup);
        return {};
    }

    if (code == kSslRequestCode || code == kGssEncRequestCode) {
        awaitingEncryptionReply = true;
        return {qsizetype(length), 0};
    }
    if (code == kCancelRequestCode) {
        disable(CaptureStop::PgCancelRequest);
        return {};
    }
    if (code >> 16 != kProtocolMajor) {
        disable(CaptureStop::PgProtocolVersion);
        return {};
    }

    // Parameters: pairs of 0-terminated key and value, the list ends at a 0 byte.
    while (!r.atEnd() && r.rest().front() != '\0') {
        QByteArray key;
        QByteArray value;
        if (!cstring(r, key) || !cstring(r, value)) {
            disable(CaptureStop::PgStartupParameters);
            return {};
        }
        if (key == "user" || key == "database" || key == "application_name")
            sessionInfo.insert(QString::fromLatin1(key), QString::fromUtf8(value));
    }
    // The server takes the user name as the database name when the client names none.
    if (!sessionInfo.contains(QLatin1String("database")))
        sessionInfo[QLatin1String("database")] = QJsonValue(sessionInfo[QLatin1String("user")]);
    awaitingStartup = false;
    return {qsizetype(length), 0};
}

// The server answers an SSLRequest or GSSENCRequest with one unframed byte.
void PgObserver::encryptionAnswer(QByteArrayView chunk)
{
    awaitingEncryptionReply = false;
    const char answer = chunk[0];
    if (answer == 'S' || answer == 'G') {
        disable(CaptureStop::PgEncrypted);
        return;
    }
    if (answer != 'N') {
        disable(CaptureStop::PgNegotiation);
        return;
    }
    // Refused: the client goes on in plain text with the bytes it held back.
    consume(true, {});
    if (!disabled && chunk.size() > 1)
        consume(false, chunk.sliced(1));
}

void PgObserver::frontend(char type, QByteArrayView body, qint64 size)
{
    switch (type) {
    case 'H': // Flush
    case 'X': // Terminate
    case 'p': // password, SASL or GSS response
        return;
    case 'd': // CopyData
    case 'c': // CopyDone
    case 'f': // CopyFail
        if (!pending.empty())
            pending.front().sentBytes += size;
        return;
    case 'Q':
    case 'P':
    case 'B':
    case 'D':
    case 'E':
    case 'C':
    case 'S':
        break;
    default: // 'F' FunctionCall and anything unknown
        disable(CaptureStop::PgUnsupported);
        return;
    }

    if (qsizetype(pending.size()) >= kMaxPending) {
        disable(CaptureStop::PgQueueLimit);
        return;
    }
    Operation op;
    op.type = type;
    op.startedNs = clock.nsecsElapsed();
    op.sentBytes = size;
    ByteReader r(body);
    bool ok = true;
    switch (type) {
    case 'Q':
        ok = cstring(r, op.sql);
        break;
    case 'P':
        ok = cstring(r, op.name) && cstring(r, op.sql);
        break;
    case 'B':
        ok = cstring(r, op.name) && cstring(r, op.source);
        break;
    case 'D':
    case 'C': {
        quint8 target = 0;
        ok = r.u8(target) && cstring(r, op.name);
        if (ok)
            op.source = QByteArray(1, char(target));
        break;
    }
    case 'E':
        ok = cstring(r, op.name);
        break;
    default: // 'S'
        break;
    }
    if (!ok) {
        disable(CaptureStop::PgMalformed);
        return;
    }
    // After an extended-protocol error the server discards everything up to the next Sync; a
    // Sync still pending means these messages come after it and will be answered.
    if (skipUntilSync && pending.empty() && type != 'S')
        return;
    metadataBytes += weight(op);
    pending.push_back(std::move(op));
    enforceMetadataBudget();
}

void PgObserver::backend(char type, QByteArrayView body, qint64 size)
{
    if (type == 'S') { // ParameterStatus
        ByteReader r(body);
        QByteArray name;
        QByteArray value;
        if (!cstring(r, name) || !cstring(r, value))
            return;
        if (name == "client_encoding" && !isUtf8Encoding(value))
            disable(CaptureStop::PgEncoding);
        return;
    }

    if (!sessionReady) {
        if (type == 'Z') {
            sessionReady = true;
            sessionInfo[QLatin1String("authenticated")] = true;
            emit sessionStarted(sessionInfo);
        } else if (type == 'E') {
            sessionInfo[QLatin1String("authenticated")] = false;
            sessionInfo[QLatin1String("sqlstate")] = errorCode(body);
            emit sessionStarted(sessionInfo);
        }
        return;
    }

    if (type == 'A' || type == 'K' || type == 'N' || pending.empty())
        return;

    Operation& front = pending.front();
    front.receivedBytes += size;
    switch (type) {
    case 'D': // DataRow
        ++front.rows;
        return;
    case 'E':
        failFront(body);
        return;
    default:
        break;
    }

    switch (front.type) {
    case 'Q':
        if (type == 'Z') {
            finish(front, false);
            popFront();
            // A simple query ends the unnamed statement and portal; an idle status ends every
            // portal (no transaction block holds them any more).
            removeStatement(QByteArray());
            removePortal(QByteArray());
            if (body == "I")
                clearPortals();
        }
        return;
    case 'P':
        if (type == '1') {
            const QByteArray name = front.name;
            const QByteArray sql = front.sql;
            popFront();
            setStatement(name, sql);
            enforceMetadataBudget();
        }
        return;
    case 'B':
        if (type == '2') {
            const QByteArray name = front.name;
            const QByteArray sql = statements.value(front.source);
            popFront();
            setPortal(name, sql);
            enforceMetadataBudget();
        }
        return;
    case 'D':
        if (type == 'T' || type == 'n')
            popFront();
        return;
    case 'C':
        if (type == '3') {
            const QByteArray name = front.name;
            const bool statement = front.source == "S";
            popFront();
            if (statement)
                removeStatement(name);
            else
                removePortal(name);
        }
        return;
    case 'E':
        if (type == 'C' || type == 'I' || type == 's') {
            finish(front, type == 's');
            popFront();
        }
        return;
    case 'S':
        if (type == 'Z') {
            // A Sync that failed (its implicit commit) is reported at its own ReadyForQuery.
            if (front.error)
                finish(front, false);
            skipUntilSync = false;
            popFront();
            if (body == "I")
                clearPortals();
        }
        return;
    default:
        return;
    }
}

// An ErrorResponse hit the oldest pending request. A Query, and a Sync whose implicit commit
// failed, end at their ReadyForQuery. Any other extended-protocol request ends here, and the
// server discards what the client sent after it up to the next Sync.
void PgObserver::failFront(QByteArrayView body)
{
    Operation& front = pending.front();
    front.error = true;
    front.sqlstate = errorCode(body);
    // Held until the request ends, so counted like the names and texts.
    QByteArray message = errorMessage(body);
    metadataBytes += message.size() - front.errorMessage.size();
    front.errorMessage = std::move(message);
    if (front.type == 'Q' || front.type == 'S')
        return;
    finish(front, false);
    popFront();
    while (!pending.empty() && pending.front().type != 'S')
        popFront();
    skipUntilSync = true;
}

void PgObserver::finish(const Operation& operation, bool suspended)
{
    const qint64 now = clock.nsecsElapsed();
    PgQuery query;
    query.sql = sqlFor(operation);
    if (!query.sql.isValidUtf8())
        query.sql = QString::fromUtf8(query.sql).toUtf8();
    query.mode = operation.type == 'Q' ? kModeSimple : kModeExtended;
    query.phase = operation.type;
    query.error = operation.error;
    query.suspended = suspended;
    query.elapsedMs = double(now - operation.startedNs) / 1'000'000.0;
    query.receivedBytes = double(operation.receivedBytes);
    query.sentBytes = double(operation.sentBytes);
    query.returnedRows = double(operation.rows);
    query.sqlstate = operation.sqlstate;
    query.errorMessage = QString::fromUtf8(operation.errorMessage);
    emit statementFinished(query);
    // The JSON body costs more than everything else about a statement: build it only for a
    // listener.
    static const QMetaMethod jsonSignal = QMetaMethod::fromSignal(&PgObserver::queryFinished);
    if (isSignalConnected(jsonSignal))
        emit queryFinished(query.toJson());
}

void PgObserver::disable(CaptureStop reason)
{
    if (disabled)
        return;
    disabled = true;
    stopReason = reason;
    clientBuffer = QByteArray();
    serverBuffer = QByteArray();
    pending.clear();
    statements = {};
    portals = {};
    metadataBytes = 0;
    emit unavailable(reasonText(reason));
}

void PgObserver::enforceMetadataBudget()
{
    if (metadataBytes > kMaxMetadataBytes || statements.size() > kMaxStatements
        || portals.size() > kMaxPortals)
        disable(CaptureStop::PgMetadataLimit);
}

QByteArray PgObserver::sqlFor(const Operation& operation) const
{
    switch (operation.type) {
    case 'Q':
    case 'P':
        return operation.sql;
    case 'B':
        return statements.value(operation.source);
    case 'E':
        return portals.value(operation.name);
    default:
        return QByteArray();
    }
}

qint64 PgObserver::weight(const Operation& operation)
{
    return operation.name.size() + operation.source.size() + operation.sql.size()
        + operation.errorMessage.size();
}

void PgObserver::popFront()
{
    metadataBytes -= weight(pending.front());
    pending.pop_front();
}

void PgObserver::setStatement(const QByteArray& name, const QByteArray& sql)
{
    removeStatement(name);
    statements.insert(name, sql);
    metadataBytes += name.size() + sql.size();
}

void PgObserver::setPortal(const QByteArray& name, const QByteArray& sql)
{
    removePortal(name);
    portals.insert(name, sql);
    metadataBytes += name.size() + sql.size();
}

void PgObserver::removeStatement(const QByteArray& name)
{
    const auto it = statements.constFind(name);
    if (it == statements.cend())
        return;
    metadataBytes -= it.key().size() + it.value().size();
    statements.erase(it);
}

void PgObserver::removePortal(const QByteArray& name)
{
    const auto it = portals.constFind(name);
    if (it == portals.cend())
        return;
    metadataBytes -= it.key().size() + it.value().size();
    portals.erase(it);
}

void PgObserver::clearPortals()
{
    // Entry by entry, so that the table keeps its storage: clear() would free it, and every
    // transaction would allocate it again for its first portal.
    for (auto it = portals.begin(); it != portals.end();) {
        metadataBytes -= it.key().size() + it.value().size();
        it = portals.erase(it);
    }
}
