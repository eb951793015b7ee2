#include "look/statementorder.h"

#include "look/statementtext.h"

#include <QChar>

#include <algorithm>

namespace {

// SqlText::trimmedHead decodes at most this many bytes of a long text (after the white space at its
// start), more than a cell ever shows: the span is found in the same bytes.
constexpr qsizetype kHeadBytes = 4 * kMaxCellChars + 64;

// The character a cut cell text ends with.
constexpr char32_t kEllipsis = 0x2026;

bool isContinuation(char byte)
{
    return (quint8(byte) & 0xC0) == 0x80;
}

// The code point at `at` of valid UTF-8 and its length in bytes. A byte that starts no valid
// sequence stands for U+FFFD on its own, as the decoder reads it.
char32_t decode(const char* data, qsizetype size, qsizetype at, int* length)
{
    const quint8 lead = quint8(data[at]);
    int extra = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
        *length = 1;
        return lead;
    }
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        cp = lead & 0x07;
    } else {
        *length = 1;
        return 0xFFFD;
    }
    if (at + extra >= size) {
        *length = 1;
        return 0xFFFD;
    }
    for (int i = 1; i <= extra; ++i) {
        if (!isContinuation(data[at + i])) {
            *length = 1;
            return 0xFFFD;
        }
        cp = (cp << 6) | (quint8(data[at + i]) & 0x3F);
    }
    *length = 1 + extra;
    return cp;
}

// The start of the character whose bytes end just before `end`.
qsizetype previousStart(const char* data, qsizetype begin, qsizetype end)
{
    qsizetype at = end - 1;
    while (at > begin && isContinuation(data[at]) && end - at < 4)
        --at;
    return at;
}

// A code point's place in UTF-16 code unit order: characters from U+10000 on are written as a
// surrogate pair (0xD800 to 0xDBFF first), so they come after U+D7FF and before U+E000.
qint64 unitOrder(char32_t cp)
{
    if (cp < 0xD800)
        return cp;
    if (cp < 0x10000)
        return qint64(cp) + 0x100000;
    return 0xD800 + qint64(cp - 0x10000);
}

// The shown characters of one text, from a byte position on, as their places in UTF-16 order;
// the ellipsis of a cut text last, then -1 for the end.
class ShownChars
{
public:
    ShownChars(const char* data, qsizetype size, bool cut, qsizetype at)
        : data(data), size(size), cut(cut), at(at)
    { }

    qint64 next()
    {
        if (at < size) {
            int length = 1;
            const char32_t cp = decode(data, size, at, &length);
            at += length;
            return unitOrder(cp);
        }
        if (cut && !ellipsisGiven) {
            ellipsisGiven = true;
            return unitOrder(kEllipsis);
        }
        return -1;
    }

private:
    const char* data;
    qsizetype size;
    bool cut;
    qsizetype at;
    bool ellipsisGiven = false;
};

} // namespace

ShownSpan shownSpan(QByteArrayView utf8)
{
    const char* data = utf8.data();
    const qsizetype size = utf8.size();
    const auto isSpaceAt = [data](qsizetype limit, qsizetype at, int* length) {
        return QChar::isSpace(decode(data, limit, at, length));
    };
    // The white space at both ends of the whole text, as QString::trimmed sees it.
    const auto trimmedEnd = [&](qsizetype begin, qsizetype end) {
        while (end > begin) {
            const qsizetype start = previousStart(data, begin, end);
            int length = 1;
            if (!isSpaceAt(end, start, &length) || start + length != end)
                break;
            end = start;
        }
        return end;
    };
    const auto trimmedBegin = [&](qsizetype begin, qsizetype end) {
        while (begin < end) {
            int length = 1;
            if (!isSpaceAt(end, begin, &length))
                break;
            begin += length;
        }
        return begin;
    };
    // A short text is decoded whole and trimmed; of a long one, trimmedHead decodes its first
    // kHeadBytes bytes (whole characters) between the white space at its ends, and trims no more.
    const bool whole = size <= kHeadBytes;
    qsizetype from = whole ? 0 : trimmedBegin(0, size);
    qsizetype to = size;
    if (!whole) {
        const qsizetype last = trimmedEnd(from, size);
        qsizetype bytes = std::min(last - from, kHeadBytes);
        while (from + bytes < last && bytes > 0 && isContinuation(data[from + bytes]))
            --bytes;
        to = from + bytes;
    }
    // The decoder drops a byte order mark that starts the bytes it is given.
    if (to - from >= 3 && quint8(data[from]) == 0xEF && quint8(data[from + 1]) == 0xBB
        && quint8(data[from + 2]) == 0xBF)
        from += 3;
    const qsizetype begin = whole ? trimmedBegin(from, to) : from;
    const qsizetype end = whole ? trimmedEnd(begin, to) : to;
    // Cut after kMaxCellChars UTF-16 units, never between the two of a surrogate pair.
    qsizetype units = 0;
    for (qsizetype at = begin; at < end;) {
        int length = 1;
        const qsizetype unitsOfChar = decode(data, end, at, &length) >= 0x10000 ? 2 : 1;
        if (units + unitsOfChar > kMaxCellChars)
            return {quint32(begin), quint32(at), true};
        units += unitsOfChar;
        at += length;
    }
    return {quint32(begin), quint32(end), false};
}

int compareShown(QByteArrayView a, const ShownSpan& spanA, QByteArrayView b, const ShownSpan& spanB)
{
    const char* pa = a.data() + spanA.begin;
    const char* pb = b.data() + spanB.begin;
    const qsizetype na = qsizetype(spanA.end) - qsizetype(spanA.begin);
    const qsizetype nb = qsizetype(spanB.end) - qsizetype(spanB.begin);
    const qsizetype common = std::min(na, nb);
    // Equal bytes are equal characters: only from the first difference on is anything decoded,
    // from the start of the character it lies in (the same place in both texts).
    qsizetype at = std::mismatch(pa, pa + common, pb).first - pa;
    if (at < common) {
        while (at > 0 && isContinuation(pa[at]))
            --at;
    }
    ShownChars left(pa, na, spanA.cut, at);
    ShownChars right(pb, nb, spanB.cut, at);
    for (;;) {
        const qint64 x = left.next();
        const qint64 y = right.next();
        if (x != y)
            return x < y ? -1 : 1;
        if (x < 0)
            return 0;
    }
}
