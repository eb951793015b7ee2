#include "look/statementtext.h"

#include "sessions/capturedtext.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QLocale>
#include <QRegularExpression>
#include <QTextDocument>

#include <algorithm>

namespace {

// Ten lines of 80 characters are as much as a tooltip shows; a longer text is cut there.
constexpr qsizetype kTooltipLine = 80;
constexpr qsizetype kTooltipLines = 10;

// The ellipsis a shortened cell text ends with.
constexpr QChar kEllipsis = QChar(0x2026);

} // namespace

bool cellTextIsCut(QStringView text)
{
    return text.size() > kMaxCellChars;
}

QString cellText(const QString& text)
{
    return cellTextIsCut(text) ? cellText(QStringView(text)) : text;
}

QString cellText(QStringView text)
{
    return cellText(text, kMaxCellChars);
}

QString cellText(QStringView text, qsizetype maxChars)
{
    maxChars = std::clamp<qsizetype>(maxChars, 2, kMaxCellChars);
    if (text.size() <= maxChars)
        return text.toString();
    qsizetype kept = maxChars;
    // The last character kept must not be the first half of a pair.
    if (text.at(kept - 1).isHighSurrogate())
        --kept;
    QString shown;
    shown.reserve(kept + 1);
    shown.append(text.first(kept));
    shown.append(kEllipsis);
    return shown;
}

qsizetype cellCharsFitting(int width, const QFont& font)
{
    double narrowest = 0;
    for (const bool bold : {false, true}) {
        for (const bool italic : {false, true}) {
            QFont styled = font;
            styled.setBold(bold);
            styled.setItalic(italic);
            const QFontMetricsF metrics(styled);
            for (char16_t c = 0x20; c < 0x7F; ++c) {
                const double advance = metrics.horizontalAdvance(QChar(c));
                if (advance > 0 && (narrowest == 0 || advance < narrowest))
                    narrowest = advance;
            }
        }
    }
    if (narrowest <= 0 || width <= 0)
        return kMaxCellChars;
    return std::min<qsizetype>(kMaxCellChars, qsizetype(width / narrowest) + 1);
}

namespace {

// The length in UTF-16 units of valid UTF-8: one unit a character, two for one of four bytes.
qsizetype utf16Length(QByteArrayView utf8)
{
    qsizetype units = 0;
    for (const char c : utf8) {
        const auto byte = quint8(c);
        if ((byte & 0xC0) != 0x80)
            units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

// What a viewer shows of a text of `total` characters that starts with `head` (at least
// kMaxViewerChars + 1 of them when there are more), `whole` when that is all of it.
QString viewerPart(QStringView head, qsizetype total, const QString& whole)
{
    qsizetype kept = std::min(head.size(), kMaxViewerChars);
    qsizetype line = 0;
    for (qsizetype i = 0; i < kept; ++i) {
        const QChar c = head.at(i);
        line = c == QLatin1Char('\n') || c == QLatin1Char('\r') ? 0 : line + 1;
        if (line > kMaxViewerLineChars) {
            kept = kViewerLongLineChars;
            break;
        }
    }
    if (kept >= total)
        return whole;
    // The last character kept must not be the first half of a pair.
    if (head.at(kept - 1).isHighSurrogate())
        --kept;
    // A comment, so that the highlighter shows the note apart from the statement.
    return head.first(kept).toString() + QLatin1String("\n\n/* ")
        + QCoreApplication::translate("StatementText",
                                      "The statement is cut here: it has %1 characters. Copy it "
                                      "or open it in the SQL editor to get all of it.")
              .arg(QLocale().toString(total))
        + QLatin1String(" */");
}

} // namespace

QString viewerText(const QString& text)
{
    return viewerPart(text, text.size(), text);
}

QString viewerText(QStringView head, qsizetype length)
{
    return viewerPart(head, length, head.size() >= length ? head.toString() : QString());
}

QString viewerText(const SqlText& text)
{
    // Of a statement of megabytes only its start is decoded, and its length counted in its bytes.
    const QString head = text.left(kMaxViewerChars + 1);
    const qsizetype total = head.size() < kMaxViewerChars ? head.size() : utf16Length(text.utf8());
    return viewerPart(head, total, head);
}

QString recQuery(QString text)
{
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n][\\r\\n]*"));
    return text.replace(lineBreaks, QStringLiteral(" "));
}

QString toTooltipStr(QStringView text)
{
    if (text.startsWith(QLatin1Char('\n')))
        text = text.sliced(1);
    // Only the start of a long text is shown: the rest is never copied. One character beyond what
    // is shown is enough to tell a text longer than that.
    constexpr qsizetype kShown = kTooltipLines * kTooltipLine;
    QString shown = text.first(std::min(text.size(), kShown)).toString();
    shown.replace(QLatin1Char('\t'), QLatin1Char(' '));
    QString result;
    for (qsizetype offset = 0, line = 0; offset < shown.size(); offset += kTooltipLine, ++line) {
        if (line > 0)
            result += QLatin1Char('\n');
        result += QStringView(shown).mid(offset, kTooltipLine);
        if (line == kTooltipLines - 1) {
            if (text.size() > (kTooltipLines - 1) * kTooltipLine)
                result += QLatin1String("[...]");
            break;
        }
    }
    return result;
}

QString statementErrorText(const QString& sqlstate, const QString& message)
{
    // A server message may span lines; the line shows it on one.
    const QString text = recQuery(message).trimmed();
    if (sqlstate.isEmpty())
        return text;
    const QString code = QLatin1String("SQLSTATE ") + sqlstate;
    return text.isEmpty() ? code : code + QLatin1String(": ") + text;
}

QString plainToolTip(const QString& text)
{
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpacePre) : text;
}
