#pragma once

#include <QString>

// Plain-text forms of a captured statement for the query tables and their tooltips.

// The statement on one line: every run of line breaks becomes one space.
[[nodiscard]] QString recQuery(QString text);
// The tooltip form of a text: tabs as spaces, lines of 80 characters, at most ten lines
// (800 characters), "[...]" after the tenth line when the text is longer than 720.
[[nodiscard]] QString toTooltipStr(QString text);
// Why a statement failed, on one line: "SQLSTATE 42S02: Table 'shop.t' doesn't exist"; the
// SQLSTATE or the message alone when only one is known, empty when neither is.
[[nodiscard]] QString statementErrorText(const QString& sqlstate, const QString& message);
