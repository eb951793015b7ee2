#pragma once

#include "indexrules/indexanalysis.h"

#include <QStringList>

// Index maps from a compact text: tables separated by "|", a table as "name:" followed by its
// indexes separated by ";", an index as name, then "!" for unique and "~" for not eligible, "=",
// and its key parts separated by ",": a column, "(n)" for a prefix, " DESC" for a descending part.
inline AnalyzerIndexMap indexMap(const QString& text)
{
    AnalyzerIndexMap map;
    for (const QString& tableText : text.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        const qsizetype colon = tableText.indexOf(QLatin1Char(':'));
        const QString table = tableText.left(colon);
        map[table];
        for (const QString& indexText :
             tableText.mid(colon + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const qsizetype eq = indexText.indexOf(QLatin1Char('='));
            QString name = indexText.left(eq);
            AnalyzerIndex index;
            index.type = QStringLiteral("BTREE");
            if (name.contains(QLatin1Char('~')))
                index.eligible = false;
            if (name.contains(QLatin1Char('!')))
                index.unique = true;
            name.remove(QLatin1Char('~')).remove(QLatin1Char('!'));
            for (QString partText : indexText.mid(eq + 1).split(QLatin1Char(','))) {
                AnalyzerKeyPart part;
                part.collation = QStringLiteral("A");
                if (partText.endsWith(QLatin1String(" DESC"))) {
                    part.collation = QStringLiteral("D");
                    partText.chop(5);
                }
                const qsizetype paren = partText.indexOf(QLatin1Char('('));
                if (paren >= 0) {
                    part.subPart = partText.mid(paren + 1).chopped(1).toInt();
                    partText.truncate(paren);
                }
                part.column = partText;
                index.parts.append(part);
            }
            map[table].insert(name, index);
        }
    }
    return map;
}
