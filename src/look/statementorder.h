#pragma once

#include "sessions/capturedtext.h"

#include <QByteArrayView>
#include <QtGlobal>

// The order of the statement column of the session and TOP tables, read straight from the texts'
// UTF-8 bytes. A statement cell shows its text trimmed of surrounding white space and cut to
// kMaxCellChars characters with an ellipsis (cellText of SqlText::trimmedHead), and the column
// sorts by that text in UTF-16 code unit order, case-sensitive, as QString::compare does. Decoding
// every text for each comparison made sorting a million rows take most of a minute: here the part
// shown is found once per text (ShownSpan), and two texts compare by their bytes up to the first
// difference, where only the two characters that differ are decoded.

// Where a text's shown part lies in its UTF-8 bytes.
struct ShownSpan
{
    quint32 begin = 0; // first byte after the leading white space
    quint32 end = 0; // one past the last byte shown
    bool cut = false; // an ellipsis follows the part shown
};

// The part of `utf8` a cell shows, exactly as cellText(SqlText::trimmedHead(kMaxCellChars)) has it.
[[nodiscard]] ShownSpan shownSpan(QByteArrayView utf8);
[[nodiscard]] inline ShownSpan shownSpan(const SqlText& text)
{
    return shownSpan(text.utf8());
}

// Negative, zero or positive as the shown text of a comes before, equals or comes after that of b.
[[nodiscard]] int compareShown(QByteArrayView a, const ShownSpan& spanA, QByteArrayView b,
                               const ShownSpan& spanB);
[[nodiscard]] inline int compareShown(const SqlText& a, const ShownSpan& spanA, const SqlText& b,
                                      const ShownSpan& spanB)
{
    return compareShown(a.utf8(), spanA, b.utf8(), spanB);
}
