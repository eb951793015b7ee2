#include "sqlrun/exportencoding.h"

#include <QXmlStreamWriter>

QString csvField(const QString& text)
{
    QString quoted = text;
    quoted.replace(u'"', QLatin1String("\"\""));
    return u'"' + quoted + u'"';
}

bool isXmlCharacter(char32_t code)
{
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF)
        || (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

QString xmlSafeText(const QString& text)
{
    QString safe;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < size && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        // A lone surrogate is no character at all; the rest must be XML 1.0 characters.
        if (!c.isSurrogate() && isXmlCharacter(c.unicode()))
            continue;
        if (safe.isNull())
            safe = text;
        safe[i] = QChar(QChar::ReplacementCharacter);
    }
    return safe.isNull() ? text : safe;
}

QString xmlCharacterData(const QString& text)
{
    const QString safe = xmlSafeText(text);
    QString out;
    out.reserve(safe.size() + safe.size() / 8);
    for (const QChar c : safe) {
        switch (c.unicode()) {
        case '&':
            out.append(QLatin1String("&amp;"));
            break;
        case '<':
            out.append(QLatin1String("&lt;"));
            break;
        case '>':
            out.append(QLatin1String("&gt;"));
            break;
        case '\r':
            out.append(QLatin1String("&#13;"));
            break;
        default:
            out.append(c);
        }
    }
    return out;
}

void writeXmlCharacters(QXmlStreamWriter& xml, const QString& text)
{
    const QString safe = xmlSafeText(text);
    qsizetype from = 0;
    for (qsizetype cr = safe.indexOf(u'\r'); cr >= 0; cr = safe.indexOf(u'\r', from)) {
        if (cr > from)
            xml.writeCharacters(safe.mid(from, cr - from));
        xml.writeEntityReference(QStringLiteral("#13"));
        from = cr + 1;
    }
    if (from < safe.size() || from == 0)
        xml.writeCharacters(safe.mid(from));
}
