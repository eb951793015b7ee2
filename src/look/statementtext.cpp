#include "look/statementtext.h"

#include <QCoreApplication>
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
    if (!cellTextIsCut(text))
        return text.toString();
    qsizetype kept = kMaxCellChars;
    // The last character kept must not be the first half of a pair.
    if (text.at(kept - 1).isHighSurrogate())
        --kept;
    QString shown;
    shown.reserve(kept + 1);
    shown.append(text.first(kept));
    shown.append(kEllipsis);
    return shown;
}

QString viewerText(const QString& text)
{
    if (text.size() <= kMaxViewerChars)
        return text;
    return viewerText(QStringView(text), text.size());
}

QString viewerText(QStringView head, qsizetype length)
{
    if (length <= kMaxViewerChars)
        return head.toString();
    qsizetype kept = std::min(kMaxViewerChars, head.size());
    if (kept > 0 && head.at(kept - 1).isHighSurrogate())
        --kept;
    // A comment, so that the highlighter shows the note apart from the statement.
    return head.first(kept).toString() + QLatin1String("\n\n/* ")
        + QCoreApplication::translate("StatementText",
                                      "The statement is cut here: it has %1 characters. Copy it "
                                      "or open it in the SQL editor to get all of it.")
              .arg(QLocale().toString(length))
        + QLatin1String(" */");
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
