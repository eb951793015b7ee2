#include "capture/mysqlpreparedstatements.h"

#include "capture/mysqlprotocol.h"

#include <QVarLengthArray>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace {

using namespace MysqlProtocol;

// The execute flags bit saying a parameter count precedes the values (query attributes).
constexpr quint8 ParameterCountAvailable = 0x08;
// Bytes of a prepare-OK packet up to and including its warning count.
constexpr qsizetype PrepareOkSize = 12;
// The room for literals kept between executes: the values of ordinary statements fit.
constexpr qsizetype MaxKeptLiterals = 65536;

// Reads a statement id; a payload too short for one reads as id 0 (never a registered id the
// caller could confuse with a real one, since the server numbers statements from 1).
quint32 readId(ByteReader& r)
{
    quint32 id = 0;
    if (!r.u32le(id))
        return 0;
    return id;
}

// Where an execute's literals are written: a buffer kept between executes whose calls are all
// inline, where each QByteArray resize or append is a call. It offers the few QByteArray calls
// the literal writers below use.
class LiteralOut
{
public:
    using Buffer = MysqlPreparedStatements::LiteralBuffer;
    explicit LiteralOut(Buffer& b) : b_(b) { }
    void append(char c) { b_.append(c); }
    void append(const char* text) { b_.append(text, qsizetype(std::strlen(text))); }
    void append(const char* bytes, qsizetype n) { b_.append(bytes, n); }
    void append(QByteArrayView bytes) { b_.append(bytes.data(), bytes.size()); }
    [[nodiscard]] qsizetype size() const { return b_.size(); }
    void resize(qsizetype n) { b_.resize(n); }
    [[nodiscard]] char* data() { return b_.data(); }
    // A number written in place.
    template<typename T>
    void appendNumber(T value)
    {
        constexpr qsizetype room = 24; // the longest 64-bit integer and its sign
        const qsizetype at = b_.size();
        b_.resize(at + room);
        const auto res = std::to_chars(b_.data() + at, b_.data() + at + room, value);
        b_.resize(res.ptr - b_.data());
    }

private:
    Buffer& b_;
};

// Appends n bytes: QByteArray::append(const char*, n) takes the general insertion path, which
// costs more than the few bytes of a number are worth.
void appendRaw(QByteArray& out, const char* bytes, qsizetype n)
{
    const qsizetype at = out.size();
    out.resize(at + n);
    std::memcpy(out.data() + at, bytes, size_t(n));
}

void appendRaw(LiteralOut& out, const char* bytes, qsizetype n)
{
    out.append(bytes, n);
}

template<typename Out, typename T>
void appendNumber(Out& out, T value)
{
    if constexpr (std::is_same_v<Out, LiteralOut>) {
        out.appendNumber(value);
    } else {
        char buf[32];
        const auto res = std::to_chars(buf, buf + sizeof buf, value);
        appendRaw(out, buf, res.ptr - buf);
    }
}

// printf's %.*g in the C locale, whatever locale the program runs under.
template<typename Out>
void appendGeneral(Out& out, double value, int precision)
{
    char buf[64];
    const auto res
        = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, precision);
    appendRaw(out, buf, res.ptr - buf);
}

template<typename Out>
void appendPadded(Out& out, quint64 value, int width)
{
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    for (auto n = res.ptr - buf; n < width; ++n)
        out.append('0');
    out.append(buf, res.ptr - buf);
}

// The literal writers below append to `out`. On a failure they leave the reader failed and
// append what parameter() documents for it (mostly nothing).

// The width is a template argument so that the read is one load of a known size.
template<int width, typename Out>
void appendInteger(Out& out, ByteReader& r, quint16 type)
{
    quint64 v = 0;
    if (!r.le(width, v)) {
        out.append('0');
        return;
    }
    if (type & UnsignedFlag) {
        appendNumber(out, v);
    } else {
        // Sign-extend from the value's width.
        const int shift = 64 - 8 * width;
        appendNumber(out, qint64(v << shift) >> shift);
    }
}

// The clock part of a DATETIME or TIME literal: hh:mm:ss, the hours at least two digits (a TIME's
// run past 24), and .uuuuuu when the value carries microseconds.
template<typename Out>
void appendClock(Out& out, quint64 hours, quint8 minute, quint8 second, bool withMicroseconds,
                 quint32 micro)
{
    appendPadded(out, hours, 2);
    out.append(':');
    appendPadded(out, minute, 2);
    out.append(':');
    appendPadded(out, second, 2);
    if (withMicroseconds) {
        out.append('.');
        appendPadded(out, micro, 6);
    }
}

template<typename Out>
void appendDate(Out& out, ByteReader& r)
{
    quint8 length = 0;
    if (!r.u8(length))
        return;
    if (length == 0) {
        out.append("'0000-00-00'");
        return;
    }
    if (length != 4 && length != 7 && length != 11) {
        r.fail();
        return;
    }
    quint16 year = 0;
    quint8 month = 0, day = 0, hour = 0, minute = 0, second = 0;
    quint32 micro = 0;
    if (!r.u16le(year) || !r.u8(month) || !r.u8(day))
        return;
    if (length >= 7 && (!r.u8(hour) || !r.u8(minute) || !r.u8(second)))
        return;
    if (length == 11 && !r.u32le(micro))
        return;
    out.append('\'');
    appendPadded(out, year, 4);
    out.append('-');
    appendPadded(out, month, 2);
    out.append('-');
    appendPadded(out, day, 2);
    if (length >= 7) {
        out.append(' ');
        appendClock(out, hour, minute, second, length == 11, micro);
    }
    out.append('\'');
}

template<typename Out>
void appendTime(Out& out, ByteReader& r)
{
    quint8 length = 0;
    if (!r.u8(length) || length == 0) {
        out.append("'00:00:00'");
        return;
    }
    if (length != 8 && length != 12) {
        r.fail();
        return;
    }
    quint8 negative = 0, hour = 0, minute = 0, second = 0;
    quint32 days = 0, micro = 0;
    if (!r.u8(negative) || !r.u32le(days) || !r.u8(hour) || !r.u8(minute) || !r.u8(second))
        return;
    if (length == 12 && !r.u32le(micro))
        return;
    out.append('\'');
    if (negative)
        out.append('-');
    appendClock(out, quint64(days) * 24 + hour, minute, second, length == 12, micro);
    out.append('\'');
}

template<typename Out>
void appendHex(Out& out, QByteArrayView bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    const qsizetype at = out.size();
    out.resize(at + bytes.size() * 2 + 3);
    char* p = out.data() + at;
    *p++ = 'X';
    *p++ = '\'';
    for (const char c : bytes) {
        *p++ = digits[quint8(c) >> 4];
        *p++ = digits[quint8(c) & 0x0F];
    }
    *p = '\'';
}

template<typename Out>
void appendString(Out& out, QByteArrayView value)
{
    for (const char c : value) {
        if (quint8(c) < 0x20 || c == '\\') {
            appendHex(out, value);
            return;
        }
    }
    // Quoted, each quote doubled: the bytes up to and including a quote go in one piece.
    out.append('\'');
    qsizetype from = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == '\'') {
            out.append(value.sliced(from, i + 1 - from));
            out.append('\'');
            from = i + 1;
        }
    }
    out.append(value.sliced(from));
    out.append('\'');
}

template<typename Out>
void appendParameter(Out& out, ByteReader& reader, quint16 type)
{
    switch (FieldType(type & 0xFF)) {
    case TypeDecimal:
    case TypeNewDecimal: {
        QByteArrayView v;
        if (!reader.lenencBytes(v))
            return;
        if (v.isEmpty()) {
            reader.fail();
            return;
        }
        for (const char c : v) {
            if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.')) {
                reader.fail();
                return;
            }
        }
        out.append(v);
        return;
    }
    case TypeTiny:
        appendInteger<1>(out, reader, type);
        return;
    case TypeShort:
    case TypeYear:
        appendInteger<2>(out, reader, type);
        return;
    case TypeLong:
    case TypeInt24:
        appendInteger<4>(out, reader, type);
        return;
    case TypeLongLong:
        appendInteger<8>(out, reader, type);
        return;
    case TypeFloat: {
        quint32 bits = 0;
        if (!reader.u32le(bits))
            return;
        const double v = double(std::bit_cast<float>(bits));
        if (!std::isfinite(v)) {
            reader.fail();
            return;
        }
        appendGeneral(out, v, 9);
        return;
    }
    case TypeDouble: {
        quint64 bits = 0;
        if (!reader.u64le(bits))
            return;
        const double v = std::bit_cast<double>(bits);
        if (!std::isfinite(v)) {
            reader.fail();
            return;
        }
        appendGeneral(out, v, 17);
        return;
    }
    case TypeNull:
        out.append("NULL");
        return;
    case TypeTimestamp:
    case TypeDate:
    case TypeDateTime:
        appendDate(out, reader);
        return;
    case TypeTime:
        appendTime(out, reader);
        return;
    case TypeVarchar:
    case TypeJson:
    case TypeEnum:
    case TypeSet:
    case TypeVarString:
    case TypeString: {
        QByteArrayView v;
        (void)reader.lenencBytes(v);
        appendString(out, v);
        return;
    }
    case TypeBit:
    case TypeTinyBlob:
    case TypeMediumBlob:
    case TypeLongBlob:
    case TypeBlob:
    case TypeGeometry: {
        QByteArrayView v;
        if (!reader.lenencBytes(v))
            return;
        appendHex(out, v);
        return;
    }
    default: // TypeNewDate and codes without a binary form
        reader.fail();
        return;
    }
}

// Bytes at which the placeholder walk's plain mode has something to decide; the walk steps over
// every other byte without looking further.
constexpr auto PlainStops = [] {
    std::array<bool, 256> stops {};
    for (const char c : {'#', '-', '/', '\'', '"', '`', '?'})
        stops[quint8(c)] = true;
    return stops;
}();

// The positions of the placeholders of `sql`, the `?` outside quotes, backticks and comments;
// the walk stops after `limit` of them. A statement text came in one packet, under 1 GiB.
QList<qint32> placeholderPositions(QByteArrayView sql, qsizetype limit)
{
    enum Mode { Plain, LineComment, BlockComment, Quoted } mode = Plain;
    QList<qint32> found;
    const qsizetype n = sql.size();
    const char* const s = sql.data();
    char quote = 0;
    qsizetype i = 0;
    while (i < n) {
        switch (mode) {
        case Plain: {
            while (i < n && !PlainStops[quint8(s[i])])
                ++i;
            if (i == n)
                break;
            const char c = s[i];
            if (c == '#') {
                mode = LineComment;
            } else if (c == '-' && i + 1 < n && s[i + 1] == '-'
                       && (i + 2 == n || quint8(s[i + 2]) <= 0x20)) {
                // The walk moves on by one byte: the second dash is part of the comment.
                mode = LineComment;
            } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
                // The "*" is the first byte looked at inside the comment.
                mode = BlockComment;
            } else if (c == '\'' || c == '"' || c == '`') {
                quote = c;
                mode = Quoted;
            } else if (c == '?') {
                found.append(qint32(i));
                if (found.size() == limit)
                    return found;
            }
            ++i;
            break;
        }
        case LineComment:
            while (i < n && s[i] != '\r' && s[i] != '\n')
                ++i;
            if (i < n) {
                ++i;
                mode = Plain;
            }
            break;
        case BlockComment:
            while (i < n && !(s[i] == '*' && i + 1 < n && s[i + 1] == '/'))
                ++i;
            if (i < n) {
                i += 2;
                mode = Plain;
            }
            break;
        case Quoted:
            while (i < n && s[i] != '\\' && s[i] != quote)
                ++i;
            if (i == n)
                break;
            if (s[i] == '\\') {
                // A backslash escapes the byte after it, whatever it is.
                i += i + 1 < n ? 2 : 1;
            } else if (i + 1 < n && s[i + 1] == quote) {
                i += 2; // a doubled quote stays inside
            } else {
                ++i;
                mode = Plain;
            }
            break;
        }
    }
    return found;
}

// `sql` with each placeholder replaced by the value of the same rank (value k is
// literals[ends[k - 1], ends[k])); there are exactly as many placeholders as values. Every
// byte but a replaced `?` is copied unchanged, so the text between two placeholders goes over
// in one piece.
QByteArray substitute(const QByteArray& sql, const QList<qint32>& placeholders,
                      QByteArrayView literals, const QVarLengthArray<qsizetype, 16>& ends)
{
    Q_ASSERT(placeholders.size() == ends.size());
    QByteArray out(sql.size() - placeholders.size() + literals.size(), Qt::Uninitialized);
    char* p = out.data();
    const char* const s = sql.constData();
    qsizetype copied = 0; // sql[0, copied) is in `out`
    qsizetype from = 0; // where the next value starts in `literals`
    for (qsizetype k = 0; k < placeholders.size(); ++k) {
        const qsizetype at = placeholders[k];
        std::memcpy(p, s + copied, size_t(at - copied));
        p += at - copied;
        copied = at + 1;
        std::memcpy(p, literals.data() + from, size_t(ends[k] - from));
        p += ends[k] - from;
        from = ends[k];
    }
    std::memcpy(p, s + copied, size_t(sql.size() - copied));
    return out;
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

    // The values' literals one after another; value k ends at ends[k].
    literals.clear();
    LiteralOut lit(literals);
    QVarLengthArray<qsizetype, 16> ends;
    const bool attributes = capabilities & ClientQueryAttributes;
    const bool anyLongData = !st.longData.isEmpty();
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
            // Most clients send the types with every execute: they overwrite the ones kept.
            st.types.resize(st.paramCount);
            quint16* types = st.types.data();
            qsizetype read = 0; // parameter types read
            for (quint64 k = 0; k < total && !failed; ++k) {
                quint16 type = 0;
                QByteArrayView name;
                if (!r.u16le(type) || (attributes && !r.lenencBytes(name)))
                    failed = true;
                else if (k < quint64(st.paramCount))
                    types[read++] = type;
                else
                    attributeTypes.append(type);
            }
            // Only the types read stay.
            st.types.resize(read);
        } else if (!failed && total > quint64(st.paramCount)) {
            failed = true; // attribute values without their types
        }
        if (st.types.size() != st.paramCount || st.longDataOverflow)
            failed = true;
        const quint16* const types = std::as_const(st.types).data();
        for (quint64 k = 0; k < total && !failed; ++k) {
            const bool isNull = quint8(bitmap[qsizetype(k / 8)]) & (1u << (k % 8));
            const bool isParam = k < quint64(st.paramCount);
            const qsizetype start = lit.size();
            // The server takes long data for a parameter whatever its NULL bit says (client
            // libraries set the bit for a parameter sent as long data).
            const auto longData
                = isParam && anyLongData ? st.longData.constFind(qint32(k)) : st.longData.cend();
            if (longData != st.longData.cend()) {
                appendHex(lit, *longData);
            } else if (isNull) {
                lit.append("NULL");
            } else {
                const quint16 type
                    = isParam ? types[k] : attributeTypes[qsizetype(k) - st.paramCount];
                appendParameter(lit, r, type);
                if (!r.ok())
                    failed = true;
            }
            if (isParam)
                ends.append(lit.size());
            else
                lit.resize(start); // an attribute: read, not shown
        }
    }
    // Long data serves one execute.
    if (st.longDataSize > 0 || anyLongData)
        dropLongData(st);
    st.longDataOverflow = false;

    // The text takes exactly one value per placeholder.
    QByteArray out;
    if (!failed && r.ok() && r.atEnd() && st.placeholders.size() == ends.size())
        out = substitute(st.sql, st.placeholders, QByteArrayView(literals.data(), lit.size()),
                         ends);
    else
        failed = true;
    // The literals of a value sent as long data can be megabytes: not kept for the next execute.
    if (literals.capacity() > MaxKeptLiterals) {
        literals.clear();
        literals.squeeze();
    }
    if (!failed)
        return out;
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
    if (packet.size() < PrepareOkSize || !r.u8(status) || status != OkHeader || !r.u32le(id)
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
        st.placeholders = placeholderPositions(st.sql, qsizetype(params) + 1);
        preparedTextBytes += text.size();
    }
    statements.insert(id, std::move(st));
    lastPrepared = id;
    hasLastPrepared = true;
}

QByteArray MysqlPreparedStatements::parameter(Reader& reader, quint16 type)
{
    QByteArray out;
    appendParameter(out, reader, type);
    return out;
}

QByteArray MysqlPreparedStatements::hexLiteral(QByteArrayView bytes)
{
    QByteArray out;
    appendHex(out, bytes);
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

void MysqlPreparedStatements::remove(QMap<quint32, Statement>::iterator it)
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
