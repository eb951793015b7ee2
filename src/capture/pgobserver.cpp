#include "capture/pgobserver.h"

#include "capture/bytereader.h"

#include <algorithm>
#include <limits>

namespace {

using PgProtocol::Backend;
using PgProtocol::Frontend;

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

// One field of an ErrorResponse body: fields are a type byte and a 0-terminated value, the list
// ends at a 0 type byte. Empty when the body has no such field.
QByteArrayView errorField(QByteArrayView body, char type)
{
    ByteReader r(body);
    quint8 field = 0;
    while (r.u8(field) && field != '\0') {
        QByteArrayView value;
        if (!r.cstring(value))
            break;
        if (field == quint8(type))
            return value;
    }
    return {};
}

// The SQLSTATE of an ErrorResponse body.
QString errorCode(QByteArrayView body)
{
    return QString::fromLatin1(errorField(body, PgProtocol::FieldSqlState));
}

// The message of an ErrorResponse body, cut to kMaxErrorMessageBytes.
QByteArray errorMessage(QByteArrayView body)
{
    return boundedErrorMessage(errorField(body, PgProtocol::FieldMessage));
}

// Whether a ReadyForQuery body says the session is idle, outside any transaction block.
bool isIdle(QByteArrayView body)
{
    return body == QByteArrayView(&PgProtocol::StatusIdle, 1);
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
        return {0, PgProtocol::HeaderSize};
    if (length < kMinMessageLength || length > kMaxMessageLength) {
        disable(CaptureStop::PgMessage);
        return {};
    }
    const qsizetype size = qsizetype(1 + length);
    QByteArrayView body;
    if (!r.bytes(length - 4, body))
        return {0, size};
    if (client)
        frontend(Frontend(char(type)), body, size);
    else
        backend(Backend(char(type)), body, size);
    return {size, 0};
}

PgObserver::Frame PgObserver::startupPacket(QByteArrayView data)
{
    if (data[0] == PgProtocol::TlsHandshakeRecord) {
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

    if (code == PgProtocol::SslRequestCode || code == PgProtocol::GssEncRequestCode) {
        awaitingEncryptionReply = true;
        return {qsizetype(length), 0};
    }
    if (code == PgProtocol::CancelRequestCode) {
        disable(CaptureStop::PgCancelRequest);
        return {};
    }
    if (code >> 16 != PgProtocol::ProtocolMajor) {
        disable(CaptureStop::PgProtocolVersion);
        return {};
    }

    // Parameters: pairs of 0-terminated key and value, the list ends at a 0 byte.
    bool databaseSent = false;
    while (!r.atEnd() && r.rest().front() != '\0') {
        QByteArrayView key;
        QByteArrayView value;
        if (!r.cstring(key) || !r.cstring(value)) {
            disable(CaptureStop::PgStartupParameters);
            return {};
        }
        if (key == "user") {
            login.user = QString::fromUtf8(value);
        } else if (key == "database") {
            login.database = QString::fromUtf8(value);
            databaseSent = true;
        } else if (key == "application_name") {
            login.applicationName = QString::fromUtf8(value);
        }
    }
    // The server takes the user name as the database name when the client names none.
    if (!databaseSent)
        login.database = login.user;
    awaitingStartup = false;
    return {qsizetype(length), 0};
}

// The server answers an SSLRequest or GSSENCRequest with one unframed byte.
void PgObserver::encryptionAnswer(QByteArrayView chunk)
{
    awaitingEncryptionReply = false;
    const char answer = chunk[0];
    if (answer == PgProtocol::SslAccepted || answer == PgProtocol::GssAccepted) {
        disable(CaptureStop::PgEncrypted);
        return;
    }
    if (answer != PgProtocol::EncryptionRefused) {
        disable(CaptureStop::PgNegotiation);
        return;
    }
    // Refused: the client goes on in plain text with the bytes it held back.
    consume(true, {});
    if (!disabled && chunk.size() > 1)
        consume(false, chunk.sliced(1));
}

void PgObserver::frontend(Frontend type, QByteArrayView body, qint64 size)
{
    switch (type) {
    case Frontend::Flush:
    case Frontend::Terminate:
    case Frontend::PasswordMessage:
        return;
    case Frontend::CopyData:
    case Frontend::CopyDone:
    case Frontend::CopyFail:
        // Sent after the Query that started the copy, and counted to it.
        if (!pending.empty())
            pending.front().sentBytes += size;
        return;
    case Frontend::Query:
    case Frontend::Parse:
    case Frontend::Bind:
    case Frontend::Describe:
    case Frontend::Execute:
    case Frontend::Close:
    case Frontend::Sync:
        break;
    default: // FunctionCall and anything unknown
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
    case Frontend::Query: // the query string
        ok = cstring(r, op.sql);
        break;
    case Frontend::Parse: // statement name, query string, then parameter types (not read)
        ok = cstring(r, op.name) && cstring(r, op.sql);
        break;
    case Frontend::Bind: // portal name, statement name, then the parameters (not read)
        ok = cstring(r, op.name) && cstring(r, op.source);
        break;
    case Frontend::Describe: // statement or portal, then its name
    case Frontend::Close: {
        quint8 target = 0;
        ok = r.u8(target) && cstring(r, op.name);
        if (ok)
            op.source = QByteArray(1, char(target));
        break;
    }
    case Frontend::Execute: // portal name, then the row limit (not read)
        ok = cstring(r, op.name);
        break;
    default: // Sync: no body
        break;
    }
    if (!ok) {
        disable(CaptureStop::PgMalformed);
        return;
    }
    // After an extended-protocol error the server discards everything up to the next Sync; a
    // Sync still pending means these messages come after it and will be answered.
    if (skipUntilSync && pending.empty() && type != Frontend::Sync)
        return;
    metadataBytes += weight(op);
    pending.push_back(std::move(op));
    enforceMetadataBudget();
}

void PgObserver::backend(Backend type, QByteArrayView body, qint64 size)
{
    if (type == Backend::ParameterStatus) {
        ByteReader r(body);
        QByteArrayView name;
        QByteArrayView value;
        if (!r.cstring(name) || !r.cstring(value))
            return;
        if (name == "client_encoding" && !isUtf8Encoding(value))
            disable(CaptureStop::PgEncoding);
        return;
    }

    if (!sessionReady) {
        // The login phase: authentication requests, BackendKeyData, NegotiateProtocolVersion and
        // notices pass; the first ReadyForQuery or an ErrorResponse ends it.
        if (type == Backend::ReadyForQuery) {
            sessionReady = true;
            login.authenticated = true;
            emit sessionStarted(login);
        } else if (type == Backend::ErrorResponse) {
            login.authenticated = false;
            login.sqlstate = errorCode(body);
            emit sessionStarted(login);
        }
        return;
    }

    // Asynchronous messages answer no request.
    if (type == Backend::NotificationResponse || type == Backend::BackendKeyData
        || type == Backend::NoticeResponse || pending.empty())
        return;

    Operation& front = pending.front();
    front.receivedBytes += size;
    switch (type) {
    case Backend::DataRow:
        ++front.rows;
        return;
    case Backend::ErrorResponse:
        failFront(body);
        return;
    default:
        break;
    }

    // Whether the message ends the oldest request; anything else is only counted to it.
    switch (front.type) {
    case Frontend::Query:
        if (type == Backend::ReadyForQuery) {
            finish(front, false);
            popFront();
            // A simple query ends the unnamed statement and portal; an idle status ends every
            // portal (no transaction block holds them any more).
            removeStatement(QByteArray());
            removePortal(QByteArray());
            if (isIdle(body))
                clearPortals();
        }
        return;
    case Frontend::Parse:
        if (type == Backend::ParseComplete) {
            const QByteArray name = front.name;
            const QByteArray sql = front.sql;
            popFront();
            setStatement(name, sql);
            enforceMetadataBudget();
        }
        return;
    case Frontend::Bind:
        if (type == Backend::BindComplete) {
            const QByteArray name = front.name;
            const QByteArray sql = statements.value(front.source);
            popFront();
            setPortal(name, sql);
            enforceMetadataBudget();
        }
        return;
    case Frontend::Describe:
        // A ParameterDescription comes first for a statement; it is only counted.
        if (type == Backend::RowDescription || type == Backend::NoData)
            popFront();
        return;
    case Frontend::Close:
        if (type == Backend::CloseComplete) {
            const QByteArray name = front.name;
            const bool statement = front.source == QByteArrayView(&PgProtocol::TargetStatement, 1);
            popFront();
            if (statement)
                removeStatement(name);
            else
                removePortal(name);
        }
        return;
    case Frontend::Execute:
        if (type == Backend::CommandComplete || type == Backend::EmptyQueryResponse
            || type == Backend::PortalSuspended) {
            finish(front, type == Backend::PortalSuspended);
            popFront();
        }
        return;
    case Frontend::Sync:
        if (type == Backend::ReadyForQuery) {
            // A Sync that failed (its implicit commit) is reported at its own ReadyForQuery.
            if (front.error)
                finish(front, false);
            skipUntilSync = false;
            popFront();
            if (isIdle(body))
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
    if (front.type == Frontend::Query || front.type == Frontend::Sync)
        return;
    finish(front, false);
    popFront();
    while (!pending.empty() && pending.front().type != Frontend::Sync)
        popFront();
    skipUntilSync = true;
}

void PgObserver::finish(const Operation& operation, bool suspended)
{
    const qint64 now = clock.nsecsElapsed();
    PgStatement statement;
    statement.phase = operation.type;
    statement.suspended = suspended;
    StatementRecord& record = statement.record;
    record.elapsedMs = double(now - operation.startedNs) / 1'000'000.0;
    record.sql = sqlFor(operation);
    // Bytes that are not UTF-8 become what decoding them gives, once, here.
    if (!record.sql.isValidUtf8())
        record.sql = QString::fromUtf8(record.sql).toUtf8();
    record.requestKb = float(double(operation.sentBytes) / 1024.0);
    record.responseKb = float(double(operation.receivedBytes) / 1024.0);
    // Wider counts saturate.
    record.rows = quint32(std::min<qint64>(operation.rows, std::numeric_limits<quint32>::max()));
    record.error = operation.error;
    record.sqlstate = operation.sqlstate;
    record.errorMessage = operation.errorMessage;
    record.mode = operation.type == Frontend::Query ? kModeSimple : kModeExtended;
    emit statementFinished(statement);
}

void PgObserver::disable(CaptureStop reason)
{
    if (disabled)
        return;
    disabled = true;
    clientBuffer = QByteArray();
    serverBuffer = QByteArray();
    pending.clear();
    statements = {};
    portals = {};
    metadataBytes = 0;
    emit unavailable(reason);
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
    case Frontend::Query:
    case Frontend::Parse:
        return operation.sql;
    case Frontend::Bind:
        return statements.value(operation.source);
    case Frontend::Execute:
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
