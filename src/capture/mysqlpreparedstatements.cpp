#include "capture/mysqlpreparedstatements.h"

#include <bit>
#include <charconv>
#include <cmath>

namespace {

enum Command : quint8 {
    ComChangeUser = 0x11,
    ComStmtPrepare = 0x16,
    ComStmtExecute = 0x17,
    ComStmtSendLongData = 0x18,
    ComStmtClose = 0x19,
    ComStmtReset = 0x1A,
    ComResetConnection = 0x1F,
};

// The execute flags bit saying a parameter count precedes the values (query attributes).
constexpr quint8 ParameterCountAvailable = 0x08;
constexpr quint16 UnsignedFlag = 0x8000;
// Bytes of a prepare-OK packet up to and including its warning count.
constexpr qsizetype PrepareOkSize = 12;

// Reads a statement id; a payload too short for one reads as id 0 (never a registered id the
// caller could confuse with a real one, since the server numbers statements from 1).
quint32 readId(ByteReader& r)
{
    quint32 id = 0;
    if (!r.u32le(id))
        return 0;
    return id;
}

template<typename T>
void appendNumber(QByteArray& out, T value)
{
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr - buf);
}

// printf's %.*g in the C locale, whatever locale the program runs under.
void appendGeneral(QByteArray& out, double value, int precision)
{
    char buf[64];
    const auto res
        = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, precision);
    out.append(buf, res.ptr - buf);
}

void appendPadded(QByteArray& out, quint64 value, int width)
{
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    for (auto n = res.ptr - buf; n < width; ++n)
        out.append('0');
    out.append(buf, res.ptr - buf);
}

QByteArray integer(ByteReader& r, int width, quint16 type)
{
    quint64 v = 0;
    if (!r.le(width, v))
        return QByteArrayLiteral("0");
    QByteArray out;
    if (type & UnsignedFlag) {
        appendNumber(out, v);
    } else {
        // Sign-extend from the value's width.
        const int shift = 64 - 8 * width;
        appendNumber(out, qint64(v << shift) >> shift);
    }
    return out;
}

QByteArray dateLiteral(ByteReader& r)
{
    quint8 length = 0;
    if (!r.u8(length))
        return {};
    if (length == 0)
        return QByteArrayLiteral("'0000-00-00'");
    if (length != 4 && length != 7 && length != 11) {
        r.fail();
        return {};
    }
    quint16 year = 0;
    quint8 month = 0, day = 0, hour = 0, minute = 0, second = 0;
    quint32 micro = 0;
    if (!r.u16le(year) || !r.u8(month) || !r.u8(day))
        return {};
    if (length >= 7 && (!r.u8(hour) || !r.u8(minute) || !r.u8(second)))
        return {};
    if (length == 11 && !r.u32le(micro))
        return {};
    QByteArray out;
    out.append('\'');
    appendPadded(out, year, 4);
    out.append('-');
    appendPadded(out, month, 2);
    out.append('-');
    appendPadded(out, day, 2);
    if (length >= 7) {
        out.append(' ');
        appendPadded(out, hour, 2);
        out.append(':');
        appendPadded(out, minute, 2);
        out.append(':');
        appendPadded(out, second, 2);
    }
    if (length == 11) {
        out.append('.');
        appendPadded(out, micro, 6);
    }
    out.append('\'');
    return out;
}

QByteArray timeLiteral(ByteReader& r)
{
    static const QByteArray zero = QByteArrayLiteral("'00:00:00'");
    quint8 length = 0;
    if (!r.u8(length) || length == 0)
        return zero;
    if (length != 8 && length != 12) {
        r.fail();
        return {};
    }
    quint8 negative = 0, hour = 0, minute = 0, second = 0;
    quint32 days = 0, micro = 0;
    if (!r.u8(negative) || !r.u32le(days) || !r.u8(hour) || !r.u8(minute) || !r.u8(second))
        return {};
    if (length == 12 && !r.u32le(micro))
        return {};
    QByteArray out;
    out.append('\'');
    if (negative)
        out.append('-');
    appendPadded(out, quint64(days) * 24 + hour, 2);
    out.append(':');
    appendPadded(out, minute, 2);
    out.append(':');
    appendPadded(out, second, 2);
    if (length == 12) {
        out.append('.');
        appendPadded(out, micro, 6);
    }
    out.append('\'');
    return out;
}

QByteArray stringLiteral(QByteArrayView value)
{
    for (const char c : value) {
        if (quint8(c) < 0x20 || c == '\\')
            return MysqlPreparedStatements::hexLiteral(value);
    }
    QByteArray out;
    out.reserve(value.size() + 2);
    out.append('\'');
    for (const char c : value) {
        out.append(c);
        if (c == '\'')
            out.append('\'');
    }
    out.append('\'');
    return out;
}

// Copies `sql` with each placeholder replaced by the next value. `?` inside quotes, backticks and
// comments is text. Sets `ranOut` when a placeholder is met with no value left (the walk stops)
// and returns the number of values used.
qsizetype substitute(const QByteArray& sql, const QList<QByteArray>& values, QByteArray& out,
                     bool& ranOut)
{
    enum Mode { Plain, LineComment, BlockComment, Quoted } mode = Plain;
    const qsizetype n = sql.size();
    qsizetype extra = 0;
    for (const QByteArray& v : values)
        extra += v.size();
    out.reserve(n + extra);
    qsizetype next = 0;
    char quote = 0;
    ranOut = false;
    qsizetype i = 0;
    while (i < n) {
        const char c = sql[i];
        switch (mode) {
        case Plain:
            if (c == '#') {
                mode = LineComment;
            } else if (c == '-' && i + 1 < n && sql[i + 1] == '-'
                       && (i + 2 == n || quint8(sql[i + 2]) <= 0x20)) {
                mode = LineComment;
            } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
                mode = BlockComment;
            } else if (c == '\'' || c == '"' || c == '`') {
                quote = c;
                mode = Quoted;
            } else if (c == '?') {
                if (next == values.size()) {
                    ranOut = true;
                    return next;
                }
                out.append(values[next++]);
                ++i;
                continue;
            }
            out.append(c);
            ++i;
            break;
        case LineComment:
            out.append(c);
            ++i;
            if (c == '\r' || c == '\n')
                mode = Plain;
            break;
        case BlockComment:
            if (c == '*' && i + 1 < n && sql[i + 1] == '/') {
                out.append("*/", 2);
                i += 2;
                mode = Plain;
            } else {
                out.append(c);
                ++i;
            }
            break;
        case Quoted:
            if (c == '\\' && i + 1 < n) {
                out.append(c);
                out.append(sql[i + 1]);
                i += 2;
            } else if (c == quote && i + 1 < n && sql[i + 1] == quote) {
                out.append(c);
                out.append(c);
                i += 2;
            } else {
                out.append(c);
                ++i;
                if (c == quote)
                    mode = Plain;
            }
            break;
        }
    }
    return next;
}

QByteArray incompleteText(const QByteArray& sql)
{
    QByteArray out;
    out.reserve(qsizetype(sizeof MysqlPreparedStatements::Marker) + sql.size());
    out.append(MysqlPreparedStatements::Marker);
    out.append('\n');
    out.append(sql);
    return out;
}

} // namespace

QByteArray MysqlPreparedStatements::client(QByteArrayView payload, bool& startsStatement,
                                           bool& complete)
{
    startsStatement = false;
    complete = true;
    Reader r(payload);
    quint8 command = 0;
    if (!r.u8(command))
        return {};
    switch (command) {
    case ComStmtPrepare:
        pendingPrepare = r.rest().toByteArray();
        break;
    case ComChangeUser:
    case ComResetConnection:
        clear();
        break;
    case ComStmtClose: {
        const auto it = statements.find(resolve(readId(r)));
        if (it != statements.end())
            remove(it);
        break;
    }
    case ComStmtReset: {
        const auto it = statements.find(resolve(readId(r)));
        if (it != statements.end()) {
            dropLongData(*it);
            it->longDataOverflow = false;
        }
        break;
    }
    case ComStmtSendLongData: {
        const auto it = statements.find(resolve(readId(r)));
        quint16 index = 0;
        if (it == statements.end() || !r.u16le(index) || index >= it->paramCount)
            break;
        const QByteArrayView chunk = r.rest();
        if (it->longDataSize + chunk.size() > MaxLongDataPerStatement
            || longDataBytes + chunk.size() > MaxLongDataPerConnection) {
            it->longDataOverflow = true;
            break;
        }
        it->longData[index].append(chunk);
        it->longDataSize += chunk.size();
        longDataBytes += chunk.size();
        break;
    }
    case ComStmtExecute:
        startsStatement = true;
        return execute(r, complete);
    default:
        break;
    }
    return {};
}

QByteArray MysqlPreparedStatements::execute(Reader& r, bool& complete)
{
    const auto it = statements.find(resolve(readId(r)));
    if (it == statements.end() || it->textDropped) {
        if (it != statements.end()) {
            dropLongData(*it);
            it->longDataOverflow = false;
        }
        complete = false;
        return QByteArray(Marker);
    }
    Statement& st = *it;
    quint8 flags = 0;
    quint32 iterations = 0;
    bool failed = !r.u8(flags) || !r.u32le(iterations) || iterations != 1;

    QList<QByteArray> values;
    const bool attributes = capabilities & ClientQueryAttributes;
    if (!failed && (st.paramCount > 0 || (attributes && (flags & ParameterCountAvailable)))) {
        // With query attributes the client states how many values follow: the statement's
        // parameters first, then named attributes, which are decoded only to be skipped.
        quint64 total = quint64(st.paramCount);
        if (attributes && !r.lenenc(total))
            failed = true;
        if (!failed && total < quint64(st.paramCount))
            failed = true;
        QByteArrayView bitmap;
        quint8 bound = 0;
        if (!failed && total > 0
            && (!r.bytes(total / 8 + (total % 8 != 0), bitmap) || !r.u8(bound)))
            failed = true;
        QList<quint16> attributeTypes;
        if (!failed && total > 0 && bound) {
            st.types.clear();
            for (quint64 k = 0; k < total && !failed; ++k) {
                quint16 type = 0;
                QByteArrayView name;
                if (!r.u16le(type) || (attributes && !r.lenencBytes(name)))
                    failed = true;
                else if (k < quint64(st.paramCount))
                    st.types.append(type);
                else
                    attributeTypes.append(type);
            }
        } else if (!failed && total > quint64(st.paramCount)) {
            failed = true; // attribute values without their types
        }
        if (st.types.size() != st.paramCount || st.longDataOverflow)
            failed = true;
        for (quint64 k = 0; k < total && !failed; ++k) {
            const bool isNull = quint8(bitmap[qsizetype(k / 8)]) & (1u << (k % 8));
            const bool isParam = k < quint64(st.paramCount);
            QByteArray literal;
            // The server takes long data for a parameter whatever its NULL bit says (client
            // libraries set the bit for a parameter sent as long data).
            if (isParam && st.longData.contains(qint32(k))) {
                literal = hexLiteral(st.longData.value(qint32(k)));
            } else if (isNull) {
                literal = QByteArrayLiteral("NULL");
            } else {
                const quint16 type = isParam ? st.types[qsizetype(k)]
                                             : attributeTypes[qsizetype(k) - st.paramCount];
                literal = parameter(r, type);
                if (!r.ok())
                    failed = true;
            }
            if (isParam)
                values.append(literal);
        }
    }
    // Long data serves one execute.
    dropLongData(st);
    st.longDataOverflow = false;

    if (!failed && r.ok() && r.atEnd()) {
        QByteArray out;
        bool ranOut = false;
        const qsizetype used = substitute(st.sql, values, out, ranOut);
        if (!ranOut && used == values.size())
            return out;
    }
    complete = false;
    return incompleteText(st.sql);
}

void MysqlPreparedStatements::server(QByteArrayView packet)
{
    if (pendingPrepare.isEmpty())
        return;
    const QByteArray text = std::exchange(pendingPrepare, QByteArray());
    Reader r(packet);
    quint8 status = 0;
    quint32 id = 0;
    quint16 columns = 0;
    quint16 params = 0;
    if (packet.size() < PrepareOkSize || !r.u8(status) || status != 0x00 || !r.u32le(id)
        || !r.u16le(columns) || !r.u16le(params) || params > MaxParams) {
        // A failed prepare leaves no "last prepared" statement for an execute-direct to use.
        hasLastPrepared = false;
        return;
    }
    auto it = statements.find(id);
    if (it != statements.end()) {
        remove(it);
    } else if (statements.size() >= MaxStatements) {
        remove(statements.begin());
    }
    Statement st;
    st.paramCount = params;
    if (preparedTextBytes + text.size() > MaxPreparedTextPerConnection) {
        st.textDropped = true;
    } else {
        st.sql = text;
        preparedTextBytes += text.size();
    }
    statements.insert(id, std::move(st));
    lastPrepared = id;
    hasLastPrepared = true;
}

QByteArray MysqlPreparedStatements::parameter(Reader& reader, quint16 type)
{
    switch (type & 0xFF) {
    case 0: // DECIMAL
    case 246: { // NEWDECIMAL
        QByteArrayView v;
        if (!reader.lenencBytes(v))
            return {};
        if (v.isEmpty()) {
            reader.fail();
            return {};
        }
        for (const char c : v) {
            if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.')) {
                reader.fail();
                return {};
            }
        }
        return v.toByteArray();
    }
    case 1: // TINY
        return integer(reader, 1, type);
    case 2: // SHORT
    case 13: // YEAR
        return integer(reader, 2, type);
    case 3: // LONG
    case 9: // INT24
        return integer(reader, 4, type);
    case 8: // LONGLONG
        return integer(reader, 8, type);
    case 4: { // FLOAT
        quint32 bits = 0;
        if (!reader.u32le(bits))
            return {};
        const double v = double(std::bit_cast<float>(bits));
        if (!std::isfinite(v)) {
            reader.fail();
            return {};
        }
        QByteArray out;
        appendGeneral(out, v, 9);
        return out;
    }
    case 5: { // DOUBLE
        quint64 bits = 0;
        if (!reader.u64le(bits))
            return {};
        const double v = std::bit_cast<double>(bits);
        if (!std::isfinite(v)) {
            reader.fail();
            return {};
        }
        QByteArray out;
        appendGeneral(out, v, 17);
        return out;
    }
    case 6: // NULL
        return QByteArrayLiteral("NULL");
    case 7: // TIMESTAMP
    case 10: // DATE
    case 12: // DATETIME
        return dateLiteral(reader);
    case 11: // TIME
        return timeLiteral(reader);
    case 15: // VARCHAR
    case 245: // JSON
    case 247: // ENUM
    case 248: // SET
    case 253: // VAR_STRING
    case 254: { // STRING
        QByteArrayView v;
        (void)reader.lenencBytes(v);
        return stringLiteral(v);
    }
    case 16: // BIT
    case 249: // TINY_BLOB
    case 250: // MEDIUM_BLOB
    case 251: // LONG_BLOB
    case 252: // BLOB
    case 255: { // GEOMETRY
        QByteArrayView v;
        if (!reader.lenencBytes(v))
            return {};
        return hexLiteral(v);
    }
    default: // NEWDATE (14) and codes without a binary form
        reader.fail();
        return {};
    }
}

QByteArray MysqlPreparedStatements::hexLiteral(QByteArrayView bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    QByteArray out;
    out.resize(bytes.size() * 2 + 3);
    char* p = out.data();
    *p++ = 'X';
    *p++ = '\'';
    for (const char c : bytes) {
        *p++ = digits[quint8(c) >> 4];
        *p++ = digits[quint8(c) & 0x0F];
    }
    *p = '\'';
    return out;
}

bool MysqlPreparedStatements::queryText(QByteArrayView afterCommand, quint64 negotiated,
                                        QByteArrayView& text)
{
    text = afterCommand;
    if (!(negotiated & ClientQueryAttributes))
        return true;
    Reader r(afterCommand);
    quint64 count = 0;
    quint64 sets = 0;
    if (!r.lenenc(count) || !r.lenenc(sets))
        return false;
    if (count > 0) {
        QByteArrayView bitmap;
        quint8 bound = 0;
        if (!r.bytes(count / 8 + (count % 8 != 0), bitmap) || !r.u8(bound) || bound != 1)
            return false;
        QList<quint16> types;
        for (quint64 k = 0; k < count; ++k) {
            quint16 type = 0;
            QByteArrayView name;
            if (!r.u16le(type) || !r.lenencBytes(name))
                return false;
            types.append(type);
        }
        for (quint64 k = 0; k < count; ++k) {
            if (quint8(bitmap[qsizetype(k / 8)]) & (1u << (k % 8)))
                continue;
            (void)parameter(r, types[qsizetype(k)]);
            if (!r.ok())
                return false;
        }
    }
    text = r.rest();
    return true;
}

void MysqlPreparedStatements::clear()
{
    statements.clear();
    pendingPrepare.clear();
    hasLastPrepared = false;
    preparedTextBytes = 0;
    longDataBytes = 0;
}

void MysqlPreparedStatements::remove(QHash<quint32, Statement>::iterator it)
{
    preparedTextBytes -= it->sql.size();
    longDataBytes -= it->longDataSize;
    statements.erase(it);
}

void MysqlPreparedStatements::dropLongData(Statement& st)
{
    longDataBytes -= st.longDataSize;
    st.longData.clear();
    st.longDataSize = 0;
}
