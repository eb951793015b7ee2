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
