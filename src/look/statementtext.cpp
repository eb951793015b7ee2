#include "look/statementtext.h"

#include <QRegularExpression>

QString recQuery(QString text)
{
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n][\\r\\n]*"));
    return text.replace(lineBreaks, QStringLiteral(" "));
}

QString toTooltipStr(QString text)
{
    // Ten lines of 80 characters are as much as a tooltip shows; a longer text is cut there.
    constexpr qsizetype kLine = 80;
    constexpr qsizetype kLines = 10;
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    if (text.startsWith(QLatin1Char('\n')))
        text.remove(0, 1);
    QString result;
    for (qsizetype offset = 0, line = 0; offset < text.size(); offset += kLine, ++line) {
        if (line > 0)
            result += QLatin1Char('\n');
        result += QStringView(text).mid(offset, kLine);
        if (line == kLines - 1) {
            if (text.size() > (kLines - 1) * kLine)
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
