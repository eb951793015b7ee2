#include "sqlrun/sqlsortkeys.h"

#include "capture/mysqlprotocol.h"
#include "sqlrun/stepsort.h"

#include <QDate>
#include <QDateTime>
#include <QSqlField>
#include <QTime>
#include <QtNumeric>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace {

// The pool hands out blocks of this many bytes (2 MiB); a larger value gets a block of its own.
constexpr qsizetype poolBlockBytes = qsizetype(1) << 21;

// ---- text keys -------------------------------------------------------------------------------
// A text whose characters all lie below U+0100 is kept as Latin-1, one byte a character (fresh
// memory costs page faults, and most texts are ASCII); both forms compare by UTF-16 code unit.
// The head holds the first four UTF-16 units, packed so that comparing heads as numbers orders
// them as the texts: most comparisons end there.
constexpr quint32 latin1Flag = 0x80000000u;
constexpr quint32 nullFlag = 0x40000000u;
constexpr quint32 textSizeMask = 0x3FFFFFFFu;

quint64 textHead(QStringView text)
{
    quint64 head = 0;
    for (qsizetype i = 0; i < 4; ++i)
        head = (head << 16) | (i < text.size() ? text.utf16()[i] : 0u);
    return head;
}

int compareTexts(const SqlSortKeys::Key& a, const SqlSortKeys::Key& b)
{
    // Equal heads of texts that differ later, of a text that ends in U+0000 and a shorter one, or
    // of NULL and an empty text, are told apart here. NULL has the head of an empty text.
    if (a.head != b.head)
        return a.head < b.head ? -1 : 1;
    const bool aNull = a.size & nullFlag;
    const bool bNull = b.size & nullFlag;
    if (aNull || bNull)
        return int(bNull) - int(aNull);
    const qsizetype aSize = a.size & textSizeMask;
    const qsizetype bSize = b.size & textSizeMask;
    const bool aLatin1 = a.size & latin1Flag;
    const bool bLatin1 = b.size & latin1Flag;
    const QLatin1StringView aL(static_cast<const char*>(a.rest), aSize);
    const QLatin1StringView bL(static_cast<const char*>(b.rest), bSize);
    const QStringView aU(static_cast<const char16_t*>(a.rest), aSize);
    const QStringView bU(static_cast<const char16_t*>(b.rest), bSize);
    if (aLatin1)
        return bLatin1 ? QtPrivate::compareStrings(aL, bL) : QtPrivate::compareStrings(aL, bU);
    return bLatin1 ? QtPrivate::compareStrings(aU, bL) : QtPrivate::compareStrings(aU, bU);
}

// ---- number keys -----------------------------------------------------------------------------
// A finite non-zero number is a sign, its significant decimal digits d1 d2 ... dn (no leading or
// trailing zero) and an exponent e, its value 0.d1d2...dn × 10^e. Two numbers of one sign compare
// by exponent, then by digits as texts (a digit string that is a prefix of the other is smaller).
// The head holds the class in its top three bits and, for a finite non-zero number, the exponent
// (21 bits) and the first ten digits (four bits each, a digit d as d + 1, 0 past the end); for a
// negative number those 61 bits are inverted, so that a larger magnitude gives a smaller head.
enum NumberClass : quint64 {
    NumberNull = 0,
    NumberUnreadable = 1,
    NumberNegativeInfinity = 2,
    NumberNegative = 3,
    NumberZero = 4,
    NumberPositive = 5,
    NumberPositiveInfinity = 6,
    NumberNaN = 7,
};

constexpr int classShift = 61;
constexpr quint64 magnitudeMask = (quint64(1) << classShift) - 1;
constexpr int headDigits = 10;
constexpr int digitBits = 4 * headDigits;
constexpr int exponentBits = 21;
constexpr qint64 exponentBias = qint64(1) << (exponentBits - 1);
// Exponent fields 1 to exponentFieldMax - 1 hold exponents; 0 and exponentFieldMax stand for every
// exponent below or above them, with no digits in the head: such keys always keep their digits
// in the pool, and equal heads send them to the full comparison.
constexpr quint64 exponentFieldMax = (quint64(1) << exponentBits) - 1;
// Exponent digits beyond this are not read further: the value is out of every range anyway.
constexpr qint64 exponentLimit = qint64(1) << 50;

struct Number
{
    NumberClass cls = NumberNull;
    qint64 exponent = 0;
    std::string_view digits;
};

bool isBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v';
}

template<typename Chars>
bool equalsLower(Chars text, qsizetype from, std::string_view word)
{
    if (text.size() - from != qsizetype(word.size()))
        return false;
    for (qsizetype i = 0; i < qsizetype(word.size()); ++i) {
        char16_t c = char16_t(text[from + i].unicode());
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
        if (c != char16_t(word[size_t(i)]))
            return false;
    }
    return true;
}

// A decimal text: blanks around it, a sign, digits with at most one decimal point (at least one
// digit), an exponent; or NaN, Inf and Infinity in any letter case, as servers write them.
template<typename Chars>
Number parseNumber(Chars text, std::string& scratch)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(char16_t(text[begin].unicode())))
        ++begin;
    while (end > begin && isBlank(char16_t(text[end - 1].unicode())))
        --end;
    text = text.first(end);
    qsizetype i = begin;
    bool negative = false;
    if (i < end && (text[i].unicode() == '-' || text[i].unicode() == '+'))
        negative = text[i++].unicode() == '-';
    if (equalsLower(text, i, "nan"))
        return {NumberNaN, 0, {}};
    if (equalsLower(text, i, "inf") || equalsLower(text, i, "infinity"))
        return {negative ? NumberNegativeInfinity : NumberPositiveInfinity, 0, {}};

    scratch.clear();
    qint64 integerDigits = 0;
    bool point = false;
    for (; i < end; ++i) {
        const char16_t c = char16_t(text[i].unicode());
        if (c >= u'0' && c <= u'9') {
            scratch.push_back(char(c));
            if (!point)
                ++integerDigits;
        } else if (c == u'.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (scratch.empty())
        return {NumberUnreadable, 0, {}};
    qint64 exponent = 0;
    if (i < end && (text[i].unicode() == 'e' || text[i].unicode() == 'E')) {
        ++i;
        bool exponentNegative = false;
        if (i < end && (text[i].unicode() == '-' || text[i].unicode() == '+'))
            exponentNegative = text[i++].unicode() == '-';
        const qsizetype first = i;
        for (; i < end && text[i].unicode() >= '0' && text[i].unicode() <= '9'; ++i) {
            if (exponent < exponentLimit)
                exponent = exponent * 10 + (text[i].unicode() - '0');
        }
        if (i == first)
            return {NumberUnreadable, 0, {}};
        if (exponentNegative)
            exponent = -exponent;
    }
    if (i != end)
        return {NumberUnreadable, 0, {}};

    const size_t leading = scratch.find_first_not_of('0');
    if (leading == std::string::npos)
        return {NumberZero, 0, {}};
    const size_t last = scratch.find_last_not_of('0');
    return {negative ? NumberNegative : NumberPositive, integerDigits - qint64(leading) + exponent,
            std::string_view(scratch).substr(leading, last + 1 - leading)};
}

Number unsignedNumber(quint64 magnitude, bool negative, std::string& scratch)
{
    if (magnitude == 0)
        return {NumberZero, 0, {}};
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
    scratch.assign(digits, end);
    const size_t last = scratch.find_last_not_of('0');
    return {negative ? NumberNegative : NumberPositive, qint64(scratch.size()),
            std::string_view(scratch).substr(0, last + 1)};
}

Number doubleNumber(double value, std::string& scratch)
{
    if (std::isnan(value))
        return {NumberNaN, 0, {}};
    if (std::isinf(value))
        return {value < 0 ? NumberNegativeInfinity : NumberPositiveInfinity, 0, {}};
    if (value == 0)
        return {NumberZero, 0, {}};
    // The shortest text that reads back as the same double: distinct doubles keep their order.
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return parseNumber(QLatin1StringView(text, end - text), scratch);
}

// Bytes of a BIT column: an unsigned number, most significant byte first.
Number bitsNumber(const QByteArray& bytes, std::string& scratch)
{
    qsizetype first = 0;
    while (first < bytes.size() && bytes.at(first) == 0)
        ++first;
    if (bytes.size() - first > 8)
        return {NumberUnreadable, 0, {}};
    quint64 value = 0;
    for (qsizetype i = first; i < bytes.size(); ++i)
        value = (value << 8) | quint8(bytes.at(i));
    return unsignedNumber(value, false, scratch);
}

Number readNumber(const QVariant& value, std::string& scratch)
{
    if (value.isNull())
        return {};
    switch (value.metaType().id()) {
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong: {
        const qint64 v = value.toLongLong();
        // The magnitude of the smallest value does not fit in a signed number.
        const quint64 magnitude = v < 0 ? quint64(0) - quint64(v) : quint64(v);
        return unsignedNumber(magnitude, v < 0, scratch);
    }
    case QMetaType::Bool:
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return unsignedNumber(value.toULongLong(), false, scratch);
    case QMetaType::Float:
    case QMetaType::Double:
        return doubleNumber(value.toDouble(), scratch);
    case QMetaType::QByteArray:
        return bitsNumber(value.toByteArray(), scratch);
    case QMetaType::QString:
        return parseNumber(QStringView(*static_cast<const QString*>(value.constData())), scratch);
    default:
        return parseNumber(QStringView(value.toString()), scratch);
    }
}

bool finite(quint64 head)
{
    const quint64 cls = head >> classShift;
    return cls == NumberNegative || cls == NumberPositive;
}

// Exponent and digits of a key whose head holds all of it.
qint64 headExponent(quint64 head, char* digits, qsizetype* count)
{
    const quint64 magnitude
        = (head >> classShift) == NumberNegative ? ~head & magnitudeMask : head & magnitudeMask;
    *count = 0;
    for (int i = headDigits - 1; i >= 0; --i) {
        const quint64 nibble = (magnitude >> (4 * i)) & 0xF;
        if (nibble == 0)
            break;
        digits[(*count)++] = char('0' + nibble - 1);
    }
    return qint64(magnitude >> digitBits) - exponentBias;
}

int compareNumbers(const SqlSortKeys::Key& a, const SqlSortKeys::Key& b)
{
    if (a.head != b.head)
        return a.head < b.head ? -1 : 1;
    if ((!a.rest && !b.rest) || !finite(a.head))
        return 0;
    char aHead[headDigits];
    char bHead[headDigits];
    qsizetype aCount = a.size;
    qsizetype bCount = b.size;
    qint64 aExponent;
    qint64 bExponent;
    const char* aDigits = aHead;
    const char* bDigits = bHead;
    if (a.rest) {
        std::memcpy(&aExponent, a.rest, sizeof aExponent);
        aDigits = static_cast<const char*>(a.rest) + sizeof aExponent;
    } else {
        aExponent = headExponent(a.head, aHead, &aCount);
    }
    if (b.rest) {
        std::memcpy(&bExponent, b.rest, sizeof bExponent);
        bDigits = static_cast<const char*>(b.rest) + sizeof bExponent;
    } else {
        bExponent = headExponent(b.head, bHead, &bCount);
    }
    int c = 0;
    if (aExponent != bExponent) {
        c = aExponent < bExponent ? -1 : 1;
    } else {
        const int prefix = std::memcmp(aDigits, bDigits, size_t(std::min(aCount, bCount)));
        c = prefix != 0 ? (prefix < 0 ? -1 : 1) : (aCount < bCount ? -1 : aCount > bCount);
    }
    return (a.head >> classShift) == NumberNegative ? -c : c;
}

// ---- temporal keys ---------------------------------------------------------------------------
// The head holds the class in its top two bits and the value, offset to be unsigned, below:
// milliseconds from the start of the Julian day count for dates and timestamps, from midnight for
// times of day, microseconds for MySQL TIME texts. A column holds one of these kinds only.
enum TemporalClass : quint64 { TemporalNull = 0, TemporalInvalid = 1, TemporalValid = 2 };
constexpr int temporalShift = 62;
constexpr qint64 temporalBias = qint64(1) << 61;
constexpr qint64 msecsPerDay = 86400000;

quint64 temporalHead(TemporalClass cls, qint64 value = 0)
{
    const qint64 clamped = std::clamp(value, -temporalBias, temporalBias - 1);
    return (quint64(cls) << temporalShift) | quint64(clamped + temporalBias);
}

qint64 dayMsecs(qint64 julianDay, qint64 msecs)
{
    qint64 value = 0;
    if (qMulOverflow(julianDay, msecsPerDay, &value))
        return julianDay < 0 ? std::numeric_limits<qint64>::min()
                             : std::numeric_limits<qint64>::max();
    return value + msecs;
}

// MySQL's TIME text: [-]H...H:MM:SS[.ffffff], hours beyond 24 and negative values included.
bool readMysqlTime(QStringView text, qint64* micros)
{
    qsizetype i = 0;
    const bool negative = i < text.size() && text[i] == u'-';
    if (negative)
        ++i;
    const auto number = [&](qsizetype minDigits, qsizetype maxDigits, qint64* out) {
        const qsizetype first = i;
        *out = 0;
        while (i < text.size() && i - first < maxDigits && text[i] >= u'0' && text[i] <= u'9')
            *out = *out * 10 + (text[i++].unicode() - u'0');
        return i - first >= minDigits;
    };
    qint64 hours = 0;
    qint64 minutes = 0;
    qint64 seconds = 0;
    if (!number(1, 9, &hours) || i >= text.size() || text[i++] != u':' || !number(2, 2, &minutes)
        || i >= text.size() || text[i++] != u':' || !number(2, 2, &seconds))
        return false;
    qint64 fraction = 0;
    if (i < text.size() && text[i] == u'.') {
        ++i;
        const qsizetype first = i;
        if (!number(1, 6, &fraction))
            return false;
        for (qsizetype digits = i - first; digits < 6; ++digits)
            fraction *= 10;
    }
    if (i != text.size())
        return false;
    const qint64 value = ((hours * 60 + minutes) * 60 + seconds) * 1000000 + fraction;
    *micros = negative ? -value : value;
    return true;
}

quint64 readTemporal(const QVariant& value)
{
    if (value.isNull())
        return temporalHead(TemporalNull);
    switch (value.metaType().id()) {
    case QMetaType::QDate: {
        const QDate date = value.toDate();
        return date.isValid() ? temporalHead(TemporalValid, dayMsecs(date.toJulianDay(), 0))
                              : temporalHead(TemporalInvalid);
    }
    case QMetaType::QDateTime: {
        // Local date-times (what the drivers give) compare by their wall-clock reading, which is
        // what the server sent; others by their UTC reading.
        QDateTime dateTime = value.toDateTime();
        if (!dateTime.isValid())
            return temporalHead(TemporalInvalid);
        if (dateTime.timeSpec() != Qt::LocalTime)
            dateTime = dateTime.toUTC();
        return temporalHead(
            TemporalValid,
            dayMsecs(dateTime.date().toJulianDay(), dateTime.time().msecsSinceStartOfDay()));
    }
    case QMetaType::QTime: {
        const QTime time = value.toTime();
        return time.isValid() ? temporalHead(TemporalValid, time.msecsSinceStartOfDay())
                              : temporalHead(TemporalInvalid);
    }
    default: {
        qint64 micros = 0;
        return readMysqlTime(QStringView(value.toString()).trimmed(), &micros)
            ? temporalHead(TemporalValid, micros)
            : temporalHead(TemporalInvalid);
    }
    }
}

} // namespace

SqlValueOrder sqlValueOrder(const QSqlField& field, QSqlDriver::DbmsType dbms)
{
    switch (field.metaType().id()) {
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Float:
    case QMetaType::Double:
        return SqlValueOrder::Number;
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime:
        return SqlValueOrder::Temporal;
    case QMetaType::QString:
        // The MySQL driver gives TIME values as texts: they may hold more than 24 hours.
        return dbms == QSqlDriver::MySqlServer && field.typeID() == MysqlProtocol::TypeTime
            ? SqlValueOrder::Temporal
            : SqlValueOrder::Text;
    case QMetaType::QByteArray:
        return dbms == QSqlDriver::MySqlServer && field.typeID() == MysqlProtocol::TypeBit
            ? SqlValueOrder::Number
            : SqlValueOrder::Text;
    default:
        return SqlValueOrder::Text;
    }
}

SqlSortKeys::SqlSortKeys(SqlValueOrder order) : order(order) { }

SqlSortKeys::~SqlSortKeys() = default;

void SqlSortKeys::reserve(qsizetype rows)
{
    keys.reserve(size_t(rows));
}

char* SqlSortKeys::reserveBytes(qsizetype bytes, qsizetype alignment)
{
    const qsizetype skip
        = (alignment - qsizetype(quintptr(poolNext) % quintptr(alignment))) % alignment;
    if (!poolNext || bytes + skip > poolLeft) {
        const qsizetype block = std::max(poolBlockBytes, bytes);
        pool.push_back(std::make_unique_for_overwrite<char[]>(size_t(block)));
        poolNext = pool.back().get();
        poolLeft = block;
    } else {
        poolNext += skip;
        poolLeft -= skip;
    }
    char* at = poolNext;
    poolNext += bytes;
    poolLeft -= bytes;
    return at;
}

void SqlSortKeys::add(int row, const QVariant& value)
{
    switch (order) {
    case SqlValueOrder::Text:
        addText(row, value);
        break;
    case SqlValueOrder::Number:
        addNumber(row, value);
        break;
    case SqlValueOrder::Temporal:
        addTemporal(row, value);
        break;
    }
}

void SqlSortKeys::addText(int row, const QVariant& value)
{
    if (value.isNull()) {
        keys.push_back(Key {row, nullFlag, nullptr, 0});
        return;
    }
    const QString string = value.toString();
    const QStringView text
        = QStringView(string).first(std::min<qsizetype>(string.size(), textSizeMask));
    if (QtPrivate::isLatin1(text)) {
        char* at = reserveBytes(text.size(), 1);
        std::transform(text.utf16(), text.utf16() + text.size(), at,
                       [](char16_t c) { return char(uchar(c)); });
        keys.push_back(Key {row, quint32(text.size()) | latin1Flag, at, textHead(text)});
        return;
    }
    char* at = reserveBytes(text.size() * 2, 2);
    std::memcpy(at, text.utf16(), size_t(text.size()) * 2);
    keys.push_back(Key {row, quint32(text.size()), at, textHead(text)});
}

void SqlSortKeys::addNumber(int row, const QVariant& value)
{
    const Number number = readNumber(value, scratch);
    if (number.cls != NumberNegative && number.cls != NumberPositive) {
        keys.push_back(Key {row, 0, nullptr, quint64(number.cls) << classShift});
        return;
    }
    const qint64 field = number.exponent + exponentBias;
    const bool clamped = field < 1 || field > qint64(exponentFieldMax) - 1;
    quint64 magnitude
        = clamped ? (field < 1 ? 0 : exponentFieldMax << digitBits) : quint64(field) << digitBits;
    if (!clamped) {
        quint64 digits = 0;
        for (int i = 0; i < headDigits; ++i) {
            const quint64 nibble = size_t(i) < number.digits.size()
                ? quint64(number.digits[size_t(i)] - '0' + 1)
                : 0;
            digits = (digits << 4) | nibble;
        }
        magnitude |= digits;
    }
    const quint64 head = (quint64(number.cls) << classShift)
        | (number.cls == NumberNegative ? ~magnitude & magnitudeMask : magnitude);
    if (!clamped && number.digits.size() <= size_t(headDigits)) {
        keys.push_back(Key {row, 0, nullptr, head});
        return;
    }
    // The pool keeps the exponent and every digit: [qint64 exponent][digits].
    const qsizetype bytes = qsizetype(sizeof(qint64) + number.digits.size());
    char* at = reserveBytes(bytes, alignof(qint64));
    std::memcpy(at, &number.exponent, sizeof(qint64));
    std::memcpy(at + sizeof(qint64), number.digits.data(), number.digits.size());
    keys.push_back(
        Key {row, quint32(std::min<size_t>(number.digits.size(), UINT32_MAX)), at, head});
}

void SqlSortKeys::addTemporal(int row, const QVariant& value)
{
    keys.push_back(Key {row, 0, nullptr, readTemporal(value)});
}

int SqlSortKeys::compareKeys(const Key& a, const Key& b) const
{
    switch (order) {
    case SqlValueOrder::Text:
        return compareTexts(a, b);
    case SqlValueOrder::Number:
        return compareNumbers(a, b);
    case SqlValueOrder::Temporal:
        break;
    }
    return a.head == b.head ? 0 : (a.head < b.head ? -1 : 1);
}

template<typename Less>
bool SqlSortKeys::sortInSteps(Less less, const std::function<bool()>& outdated)
{
    return stableSortInSteps(keys, less, outdated, outdatedCheckInterval);
}

bool SqlSortKeys::sort(Qt::SortOrder sortOrder, const std::function<bool()>& outdated)
{
    const bool ascending = sortOrder == Qt::AscendingOrder;
    const auto by = [ascending](auto compareFunction) {
        return [ascending, compareFunction](const Key& a, const Key& b) {
            const int c = compareFunction(a, b);
            return ascending ? c < 0 : c > 0;
        };
    };
    switch (order) {
    case SqlValueOrder::Text:
        return sortInSteps(by([](const Key& a, const Key& b) { return compareTexts(a, b); }),
                           outdated);
    case SqlValueOrder::Number:
        return sortInSteps(by([](const Key& a, const Key& b) { return compareNumbers(a, b); }),
                           outdated);
    case SqlValueOrder::Temporal:
        break;
    }
    return sortInSteps(by([](const Key& a, const Key& b) {
                           return a.head == b.head ? 0 : (a.head < b.head ? -1 : 1);
                       }),
                       outdated);
}

QList<int> SqlSortKeys::rows() const
{
    QList<int> rows;
    rows.reserve(qsizetype(keys.size()));
    for (const Key& key : keys)
        rows.append(key.row);
    return rows;
}

int SqlSortKeys::compare(SqlValueOrder order, const QVariant& a, const QVariant& b)
{
    SqlSortKeys keys(order);
    keys.add(0, a);
    keys.add(1, b);
    const int c = keys.compareKeys(keys.keys[0], keys.keys[1]);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
