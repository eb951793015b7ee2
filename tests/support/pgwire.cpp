#include "support/pgwire.h"

#include <QFile>
#include <QRandomGenerator>

namespace PgWire {

using PgProtocol::Backend;
using PgProtocol::Frontend;

QByteArray u16(quint16 value)
{
    QByteArray out(2, '\0');
    out[0] = char(value >> 8);
    out[1] = char(value & 0xff);
    return out;
}

QByteArray u32(quint32 value)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char((value >> (24 - 8 * i)) & 0xff);
    return out;
}

QByteArray cstr(const QByteArray& text)
{
    QByteArray out = text;
    out.append('\0');
    return out;
}

QByteArray message(char type, const QByteArray& body)
{
    QByteArray out;
    out.reserve(5 + body.size());
    out.append(type);
    out.append(u32(quint32(body.size() + 4)));
    out.append(body);
    return out;
}

QByteArray message(Frontend type, const QByteArray& body)
{
    return message(char(type), body);
}

QByteArray message(Backend type, const QByteArray& body)
{
    return message(char(type), body);
}

namespace {
QByteArray startupPacket(const QByteArray& body)
{
    return u32(quint32(body.size() + 4)) + body;
}
} // namespace

QByteArray startup(const Params& params, quint32 version)
{
    QByteArray body = u32(version);
    for (const auto& [key, value] : params)
        body += cstr(key) + cstr(value);
    body.append('\0');
    return startupPacket(body);
}

QByteArray sslRequest()
{
    return startupPacket(u32(PgProtocol::SslRequestCode));
}

QByteArray gssEncRequest()
{
    return startupPacket(u32(PgProtocol::GssEncRequestCode));
}

QByteArray cancelRequest(quint32 pid, quint32 key)
{
    return startupPacket(u32(PgProtocol::CancelRequestCode) + u32(pid) + u32(key));
}

QByteArray query(const QByteArray& sql)
{
    return message(Frontend::Query, cstr(sql));
}

QByteArray parse(const QByteArray& name, const QByteArray& sql, const QList<quint32>& types)
{
    QByteArray body = cstr(name) + cstr(sql) + u16(quint16(types.size()));
    for (quint32 t : types)
        body += u32(t);
    return message(Frontend::Parse, body);
}

QByteArray bind(const QByteArray& portal, const QByteArray& statement,
                const QList<QByteArray>& params)
{
    QByteArray body = cstr(portal) + cstr(statement) + u16(0) + u16(quint16(params.size()));
    for (const QByteArray& p : params)
        body += u32(quint32(p.size())) + p;
    body += u16(0);
    return message(Frontend::Bind, body);
}

QByteArray describe(char target, const QByteArray& name)
{
    return message(Frontend::Describe, QByteArray(1, target) + cstr(name));
}

QByteArray execute(const QByteArray& portal, quint32 maxRows)
{
    return message(Frontend::Execute, cstr(portal) + u32(maxRows));
}

QByteArray close(char target, const QByteArray& name)
{
    return message(Frontend::Close, QByteArray(1, target) + cstr(name));
}

QByteArray syncMessage()
{
    return message(Frontend::Sync, {});
}

QByteArray flush()
{
    return message(Frontend::Flush, {});
}

QByteArray terminate()
{
    return message(Frontend::Terminate, {});
}

QByteArray password(const QByteArray& text)
{
    return message(Frontend::PasswordMessage, cstr(text));
}

QByteArray copyData(const QByteArray& data)
{
    return message(Frontend::CopyData, data);
}

QByteArray copyDone()
{
    return message(Frontend::CopyDone, {});
}

QByteArray copyFail(const QByteArray& why)
{
    return message(Frontend::CopyFail, cstr(why));
}

QByteArray functionCall(quint32 oid)
{
    return message(Frontend::FunctionCall, u32(oid) + u16(0) + u16(0) + u16(0));
}

QByteArray authOk()
{
    return message(Backend::Authentication, u32(0));
}

QByteArray authCleartext()
{
    return message(Backend::Authentication, u32(3));
}

QByteArray parameterStatus(const QByteArray& name, const QByteArray& value)
{
    return message(Backend::ParameterStatus, cstr(name) + cstr(value));
}

QByteArray backendKeyData(quint32 pid, quint32 key)
{
    return message(Backend::BackendKeyData, u32(pid) + u32(key));
}

QByteArray readyForQuery(char status)
{
    return message(Backend::ReadyForQuery, QByteArray(1, status));
}

QByteArray rowDescription(const QList<QByteArray>& columns)
{
    QByteArray body = u16(quint16(columns.size()));
    for (const QByteArray& c : columns)
        body += cstr(c) + u32(0) + u16(0) + u32(25) + u16(0xffff) + u32(0xffffffff) + u16(0);
    return message(Backend::RowDescription, body);
}

QByteArray dataRow(const QList<QByteArray>& values)
{
    QByteArray body = u16(quint16(values.size()));
    for (const QByteArray& v : values)
        body += u32(quint32(v.size())) + v;
    return message(Backend::DataRow, body);
}

QByteArray commandComplete(const QByteArray& tag)
{
    return message(Backend::CommandComplete, cstr(tag));
}

QByteArray emptyQueryResponse()
{
    return message(Backend::EmptyQueryResponse, {});
}

QByteArray errorResponse(const QByteArray& sqlstate, const QByteArray& text,
                         const QByteArray& severity)
{
    using namespace PgProtocol;
    QByteArray body = FieldSeverity + cstr(severity) + FieldSeverityName + cstr(severity);
    if (!sqlstate.isNull())
        body += FieldSqlState + cstr(sqlstate);
    body += FieldMessage + cstr(text);
    body.append('\0');
    return message(Backend::ErrorResponse, body);
}

QByteArray noticeResponse(const QByteArray& text)
{
    using namespace PgProtocol;
    return message(Backend::NoticeResponse,
                   FieldSeverity + cstr("NOTICE") + FieldSqlState + cstr("00000") + FieldMessage
                       + cstr(text) + '\0');
}

QByteArray notification(quint32 pid, const QByteArray& channel, const QByteArray& payload)
{
    return message(Backend::NotificationResponse, u32(pid) + cstr(channel) + cstr(payload));
}

QByteArray parseComplete()
{
    return message(Backend::ParseComplete, {});
}

QByteArray bindComplete()
{
    return message(Backend::BindComplete, {});
}

QByteArray closeComplete()
{
    return message(Backend::CloseComplete, {});
}

QByteArray noData()
{
    return message(Backend::NoData, {});
}

QByteArray portalSuspended()
{
    return message(Backend::PortalSuspended, {});
}

QByteArray parameterDescription(const QList<quint32>& types)
{
    QByteArray body = u16(quint16(types.size()));
    for (quint32 t : types)
        body += u32(t);
    return message(Backend::ParameterDescription, body);
}

QByteArray copyInResponse(quint16 columns)
{
    QByteArray body(1, '\0');
    body += u16(columns);
    for (int i = 0; i < columns; ++i)
        body += u16(0);
    return message(Backend::CopyInResponse, body);
}

QByteArray copyOutResponse(quint16 columns)
{
    QByteArray body(1, '\0');
    body += u16(columns);
    for (int i = 0; i < columns; ++i)
        body += u16(0);
    return message(Backend::CopyOutResponse, body);
}

QByteArray loginOk(const QByteArray& encoding)
{
    return authOk() + parameterStatus("server_version", "15.0")
        + parameterStatus("server_encoding", "UTF8") + parameterStatus("client_encoding", encoding)
        + parameterStatus("DateStyle", "ISO, MDY") + backendKeyData() + readyForQuery();
}

QByteArray selectRows(int rows, const QByteArray& tag)
{
    QByteArray out = rowDescription({"n"});
    for (int i = 0; i < rows; ++i)
        out += dataRow({QByteArray::number(i)});
    return out + commandComplete(tag + ' ' + QByteArray::number(rows));
}

bool readStream(const QString& path, Stream* stream, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    const QByteArray data = file.readAll();
    stream->clear();
    qsizetype pos = 0;
    while (pos < data.size()) {
        if (data.size() - pos < 5 || (data[pos] != 'C' && data[pos] != 'S')) {
            *error = QStringLiteral("bad piece header at %1").arg(pos);
            return false;
        }
        const bool client = data[pos] == 'C';
        quint32 length = 0;
        for (int i = 1; i <= 4; ++i)
            length = length << 8 | quint8(data[pos + i]);
        pos += 5;
        if (qsizetype(length) > data.size() - pos) {
            *error = QStringLiteral("truncated piece at %1").arg(pos);
            return false;
        }
        stream->append({client, data.mid(pos, qsizetype(length))});
        pos += qsizetype(length);
    }
    return true;
}

bool writeStream(const QString& path, const Stream& stream, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = file.errorString();
        return false;
    }
    for (const Piece& p : stream) {
        const QByteArray header = (p.client ? 'C' : 'S') + u32(quint32(p.bytes.size()));
        if (file.write(header) != header.size() || file.write(p.bytes) != p.bytes.size()) {
            *error = file.errorString();
            return false;
        }
    }
    return true;
}

qsizetype totalSize(const Stream& stream)
{
    qsizetype n = 0;
    for (const Piece& p : stream)
        n += p.bytes.size();
    return n;
}

Stream cut(const Stream& stream, Cut how, quint64 at)
{
    Stream out;
    QRandomGenerator random {quint32(at)};
    qsizetype base = 0;
    for (const Piece& p : stream) {
        const QByteArray& b = p.bytes;
        switch (how) {
        case Cut::Whole:
            out.append(p);
            break;
        case Cut::ByteByByte:
            for (qsizetype i = 0; i < b.size(); ++i)
                out.append({p.client, b.mid(i, 1)});
            break;
        case Cut::AtOffset: {
            const qint64 local = qint64(at) - base;
            if (local > 0 && local < b.size()) {
                out.append({p.client, b.first(qsizetype(local))});
                out.append({p.client, b.sliced(qsizetype(local))});
            } else {
                out.append(p);
            }
            break;
        }
        case Cut::Random: {
            qsizetype pos = 0;
            while (pos < b.size()) {
                const qsizetype n = std::min<qsizetype>(b.size() - pos, 1 + random.bounded(0, 64));
                out.append({p.client, b.mid(pos, n)});
                pos += n;
            }
            break;
        }
        }
        base += b.size();
    }
    return out;
}

} // namespace PgWire
