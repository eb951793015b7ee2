#pragma once

#include <QByteArrayView>

// The kinds the activity graph and the statistics count statements by.
enum class StatementKind { Select, Update, Insert, Delete, Other };
inline constexpr int kStatementKinds = 5;

// The kind of a statement by its text: the first of SELECT, UPDATE, INSERT and DELETE found
// anywhere in it, each followed by one space, in that order of precedence, compared without
// regard to case; a keyword followed by a tab or a line break is not recognised. Read on UTF-8
// bytes (or any character set that writes ASCII as ASCII): only the long s (U+017F, which folds to
// s) could match beyond ASCII, and a text holding one is read as UTF-16 instead.
[[nodiscard]] StatementKind statementKind(QByteArrayView utf8);

// Whether `text` is `word` in any letter case (ASCII letters; `word` is lower case). Asked for
// every statement: no library call, no case table.
[[nodiscard]] bool equalsAsciiNoCase(QByteArrayView text, QByteArrayView word);

// A statement changes the connection's state only by its very first characters ("use", "set
// names", in any case): no blanks or comments are skipped.
inline constexpr qsizetype kStateHeadChars = 9;
// Whether a statement starts with USE (and so may name the current database from then on).
[[nodiscard]] bool startsWithUse(QByteArrayView utf8);
// Whether a statement may change that state, read on its UTF-8 bytes: when its first characters
// are all ASCII they are its first bytes and are compared as they are; otherwise (a character
// such as the long s folds onto an ASCII letter) they are decoded. Bytes of another character set
// that writes ASCII as ASCII read the same wherever the answer matters.
[[nodiscard]] bool mayChangeState(QByteArrayView utf8);
// The same on text.
[[nodiscard]] bool mayChangeState(const QString& head);
