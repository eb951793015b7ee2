#include "capture/statementkind.h"

#include <QLatin1StringView>
#include <QString>

#include <algorithm>
#include <array>

namespace {

// Which of SELECT, UPDATE, INSERT and DELETE, each followed by one space, occur in `text`,
// compared without regard to case (ASCII letters). Bit 0 for SELECT ... bit 3 for DELETE.
// `nonAscii` tells whether a byte beyond ASCII was passed (all of them are looked at unless
// SELECT was found): only then could another character fold onto one of the letters.
unsigned keywordsIn(QByteArrayView text, bool& nonAscii)
{
    static constexpr std::array<const char*, 4> kKeywords
        = {"select ", "update ", "insert ", "delete "};
    constexpr qsizetype kLength = 7;
    unsigned found = 0;
    unsigned high = 0;
    const char* data = text.data();
    const qsizetype end = text.size() - kLength;
    qsizetype i = 0;
    for (; i <= end; ++i) {
        high |= quint8(data[i]);
        const char c = char(data[i] | 0x20);
        if (c != 's' && c != 'u' && c != 'i' && c != 'd')
            continue;
        for (std::size_t k = 0; k < kKeywords.size(); ++k) {
            const char* word = kKeywords[k];
            if (word[0] != c || (found & (1u << k)))
                continue;
            qsizetype j = 1;
            // Only the letters' own bytes turn into a letter with the 0x20 bit set.
            while (j < kLength - 1 && char(data[i + j] | 0x20) == word[j])
                ++j;
            if (j == kLength - 1 && data[i + j] == ' ')
                found |= 1u << k;
        }
        if (found & 1u)
            return found; // SELECT decides whatever else occurs
    }
    for (; i < text.size(); ++i)
        high |= quint8(data[i]);
    nonAscii = (high & 0x80u) != 0;
    return found;
}

} // namespace

StatementKind statementKind(QByteArrayView utf8)
{
    bool nonAscii = false;
    unsigned found = keywordsIn(utf8, nonAscii);
    if (nonAscii && utf8.contains(QByteArrayView("\xC5\xBF"))) {
        found = 0;
        const QString text = QString::fromUtf8(utf8);
        const std::array<QLatin1StringView, 4> words
            = {QLatin1StringView("SELECT "), QLatin1StringView("UPDATE "),
               QLatin1StringView("INSERT "), QLatin1StringView("DELETE ")};
        for (std::size_t k = 0; k < words.size(); ++k) {
            if (text.contains(words[k], Qt::CaseInsensitive))
                found |= 1u << k;
        }
    }
    if (found & 1u)
        return StatementKind::Select;
    if (found & 2u)
        return StatementKind::Update;
    if (found & 4u)
        return StatementKind::Insert;
    if (found & 8u)
        return StatementKind::Delete;
    return StatementKind::Other;
}

bool equalsAsciiNoCase(QByteArrayView text, QByteArrayView word)
{
    if (text.size() != word.size())
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c) != word[i])
            return false;
    }
    return true;
}

bool startsWithUse(QByteArrayView utf8)
{
    return utf8.size() >= 3 && equalsAsciiNoCase(utf8.first(3), "use");
}

bool mayChangeState(const QString& head)
{
    return head.left(3).compare(QLatin1String("use"), Qt::CaseInsensitive) == 0
        || head.left(kStateHeadChars).compare(QLatin1String("set names"), Qt::CaseInsensitive) == 0;
}

bool mayChangeState(QByteArrayView utf8)
{
    // The bytes that hold the first characters in any client character set (at most 4 each).
    constexpr qsizetype kStateHeadBytes = 4 * kStateHeadChars;
    const QByteArrayView head = utf8.first(std::min(utf8.size(), kStateHeadChars));
    bool ascii = true;
    for (const char c : head)
        ascii = ascii && quint8(c) < 0x80;
    if (!ascii) {
        const qsizetype bytes = std::min(utf8.size(), kStateHeadBytes);
        return mayChangeState(QString::fromUtf8(utf8.first(bytes)));
    }
    return startsWithUse(head) || equalsAsciiNoCase(head, "set names");
}
