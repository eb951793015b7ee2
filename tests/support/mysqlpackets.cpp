#include "support/mysqlpackets.h"

#include <zlib.h>

namespace MysqlPackets {

namespace {

QByteArray le(quint64 v, int width)
{
    QByteArray out;
    for (int i = 0; i < width; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
    return out;
}

} // namespace

QByteArray u16(quint16 v)
{
    return le(v, 2);
}
QByteArray u24(quint32 v)
{
    return le(v, 3);
}
QByteArray u32(quint32 v)
{
    return le(v, 4);
}
QByteArray u64(quint64 v)
{
    return le(v, 8);
}

QByteArray lenenc(quint64 v)
{
    if (v < 251)
        return le(v, 1);
    if (v < 0x10000)
        return QByteArray(1, char(0xFC)) + le(v, 2);
    if (v < 0x1000000)
        return QByteArray(1, char(0xFD)) + le(v, 3);
    return QByteArray(1, char(0xFE)) + le(v, 8);
}

QByteArray lenencString(const QByteArray& s)
{
    return lenenc(quint64(s.size())) + s;
}

QByteArray packet(const QByteArray& payload, quint8 seq)
{
    constexpr qsizetype Piece = 0xFFFFFF;
    QByteArray out;
    qsizetype pos = 0;
    while (true) {
        const qsizetype n = qMin(Piece, payload.size() - pos);
        out += u24(quint32(n));
        out.append(char(seq++));
        out.append(payload.constData() + pos, n);
        pos += n;
        if (n < Piece)
            break;
    }
    return out;
}

QByteArray compressedFrame(const QByteArray& plain, bool store, quint8 seq)
{
    QByteArray body;
    quint32 uncompressed = 0;
    if (store) {
        body = plain;
    } else {
        uLongf size = compressBound(uLong(plain.size()));
        body.resize(qsizetype(size));
        compress(reinterpret_cast<Bytef*>(body.data()), &size,
                 reinterpret_cast<const Bytef*>(plain.constData()), uLong(plain.size()));
        body.resize(qsizetype(size));
        uncompressed = quint32(plain.size());
    }
    return u24(quint32(body.size())) + QByteArray(1, char(seq)) + u24(uncompressed) + body;
}

QByteArray ok(quint64 affected, quint64 insertId, quint16 status, quint16 warnings, bool eofHeader)
{
    return QByteArray(1, eofHeader ? char(0xFE) : char(0x00)) + lenenc(affected) + lenenc(insertId)
        + u16(status) + u16(warnings);
}

QByteArray err(quint16 code, const QByteArray& sqlState, const QByteArray& message)
{
    QByteArray out = QByteArray(1, char(0xFF)) + u16(code);
    if (!sqlState.isEmpty())
        out += '#' + sqlState;
    return out + message;
}

QByteArray eof(quint16 status, quint16 warnings)
{
    return QByteArray(1, char(0xFE)) + u16(warnings) + u16(status);
}

QByteArray columnDefinition(const QByteArray& name)
{
    return lenencString("def") + lenencString("db") + lenencString("t") + lenencString("t")
        + lenencString(name) + lenencString(name) + lenenc(0x0C) + u16(45) + u32(255)
        + QByteArray(1, char(253)) + u16(0) + QByteArray(1, char(0)) + u16(0);
}

QByteArray textRow(const QList<QByteArray>& values)
{
    QByteArray out;
    for (const QByteArray& v : values)
        out += v.isNull() ? QByteArray(1, char(0xFB)) : lenencString(v);
    return out;
}

QList<QByteArray> resultSet(int columns, int rows, quint64 capabilities, quint16 status)
{
    const bool deprecateEof = capabilities & ClientDeprecateEof;
    QList<QByteArray> out;
    out << lenenc(quint64(columns));
    for (int c = 0; c < columns; ++c)
        out << columnDefinition("c" + QByteArray::number(c));
    if (!deprecateEof)
        out << eof();
    for (int r = 0; r < rows; ++r) {
        QList<QByteArray> values;
        for (int c = 0; c < columns; ++c)
            values << QByteArray::number(r * 100 + c);
        out << textRow(values);
    }
    out << (deprecateEof ? ok(0, 0, status, 0, true) : eof(status));
    return out;
}

QByteArray greeting(quint64 serverCapabilities, const QByteArray& version)
{
    QByteArray out(1, char(0x0A));
    out += version + '\0';
    out += u32(42); // connection id
    out += QByteArray(8, 's') + '\0'; // scramble, part 1
    out += u16(quint16(serverCapabilities & 0xFFFF));
    out.append(char(45)); // character set
    out += u16(0x0002); // status
    out += u16(quint16((serverCapabilities >> 16) & 0xFFFF));
    out.append(char(21)); // scramble length
    out += QByteArray(6, '\0');
    out += u32(quint32(serverCapabilities >> 32)); // MariaDB's extended capabilities
    out += QByteArray(12, 's') + '\0'; // scramble, part 2
    out += "mysql_native_password";
    out.append('\0');
    return out;
}

QByteArray handshakeResponse(quint64 capabilities, const QByteArray& user, const QByteArray& db,
                             quint8 charset, const QByteArray& auth)
{
    QByteArray out = u32(quint32(capabilities));
    out += u32(16777216); // max packet
    out.append(char(charset));
    out += QByteArray(19, '\0');
    out += u32(quint32(capabilities >> 32));
    out += user + '\0';
    if (capabilities & ClientPluginAuthLenencData)
        out += lenencString(auth);
    else if (capabilities & ClientSecureConnection)
        out += QByteArray(1, char(auth.size())) + auth;
    else
        out += auth + '\0';
    if (capabilities & ClientConnectWithDb)
        out += db + '\0';
    if (capabilities & ClientPluginAuth)
        out += QByteArray("mysql_native_password") + '\0';
    return out;
}

QByteArray sslRequest(quint64 capabilities)
{
    return u32(quint32(capabilities | ClientSsl)) + u32(16777216) + QByteArray(1, char(45))
        + QByteArray(19, '\0') + u32(quint32(capabilities >> 32));
}

QByteArray comQuery(const QByteArray& sql)
{
    return QByteArray(1, char(0x03)) + sql;
}
QByteArray comInitDb(const QByteArray& db)
{
    return QByteArray(1, char(0x02)) + db;
}
QByteArray comPing()
{
    return QByteArray(1, char(0x0E));
}
QByteArray comPrepare(const QByteArray& sql)
{
    return QByteArray(1, char(0x16)) + sql;
}
QByteArray prepareOk(quint32 id, quint16 columns, quint16 params)
{
    return QByteArray(1, char(0x00)) + u32(id) + u16(columns) + u16(params) + QByteArray(1, '\0')
        + u16(0);
}
QByteArray comClose(quint32 id)
{
    return QByteArray(1, char(0x19)) + u32(id);
}
QByteArray comReset(quint32 id)
{
    return QByteArray(1, char(0x1A)) + u32(id);
}
QByteArray comFetch(quint32 id, quint32 rows)
{
    return QByteArray(1, char(0x1C)) + u32(id) + u32(rows);
}
QByteArray comLongData(quint32 id, quint16 param, const QByteArray& chunk)
{
    return QByteArray(1, char(0x18)) + u32(id) + u16(param) + chunk;
}

QByteArray comExecute(quint32 id, const QList<Param>& params, bool bind, quint8 flags)
{
    QByteArray out = QByteArray(1, char(0x17)) + u32(id) + QByteArray(1, char(flags)) + u32(1);
    if (params.isEmpty())
        return out;
    QByteArray bitmap((params.size() + 7) / 8, '\0');
    for (qsizetype k = 0; k < params.size(); ++k) {
        if (params[k].isNull)
            bitmap[k / 8] = char(quint8(bitmap[k / 8]) | (1u << (k % 8)));
    }
    out += bitmap;
    out.append(char(bind ? 1 : 0));
    if (bind) {
        for (const Param& p : params)
            out += u16(p.type);
    }
    for (const Param& p : params) {
        if (!p.isNull)
            out += p.value;
    }
    return out;
}

} // namespace MysqlPackets
