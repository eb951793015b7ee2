#pragma once

#include <QString>

class QXmlStreamWriter;

// The one encoder of exported values, shared by every CSV and XML export (the flow and session
// tables, the result grids) and by the grids' clipboard text.
//
// CSV: every field between double quotes, a double quote inside doubled; separators and line
// breaks inside a field stay as they are.
//
// XML: XML 1.0 has no way to write some characters, not even as references (control characters
// other than tab, line feed and carriage return, unpaired surrogates, U+FFFE and U+FFFF). Each
// such character is written as U+FFFD, so the file always parses and every other character of a
// value survives. A carriage return is written as the reference "&#13;": a reader turns a raw
// CR LF into a line feed, and the value would come back without its CR.

// A CSV field: text between double quotes with its double quotes doubled.
[[nodiscard]] QString csvField(const QString& text);

// Whether an XML 1.0 document can hold the code point.
[[nodiscard]] bool isXmlCharacter(char32_t code);

// text with every character XML cannot hold replaced by U+FFFD.
[[nodiscard]] QString xmlSafeText(const QString& text);

// text as XML character data: the replacements above, then "&", "<" and ">" as "&amp;", "&lt;"
// and "&gt;" and a carriage return as "&#13;".
[[nodiscard]] QString xmlCharacterData(const QString& text);

// Writes text as the character data of the writer's current element by the same rules. An empty
// text still gives the element a start and an end tag, never an empty-element tag.
void writeXmlCharacters(QXmlStreamWriter& xml, const QString& text);
