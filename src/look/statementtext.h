#pragma once

#include <QString>
#include <QStringView>

class QFont;
class SqlText;

// Plain-text forms of a captured statement for the query tables and their tooltips, and the
// bound on what any table cell of the program shows.

// The most characters a table cell shows of a text. A cell shows one line: a thousand characters
// at the narrowest table fonts (about 5 pixels each) run wider than a 4K screen, so no cell could
// show more, while laying out, highlighting and measuring that many stays a matter of
// milliseconds. Texts themselves are not bounded: a captured statement may hold 16 MiB, a
// comment of an archive written elsewhere any size, and a layout of such a text took minutes and
// gigabytes on every paint. Cells (their display and tooltip roles) get the bounded form; the
// whole text stays in the data, where copying, opening in the editor and exporting read it.
inline constexpr qsizetype kMaxCellChars = 1000;

// The most characters a statement viewer (the flow's preview, a session tab's viewer) lays out and
// highlights: 64 Ki characters are over 800 lines of 80, more than anyone reads there, while the
// layout and highlighting of a 16 MiB statement froze the window for as long as they took.
inline constexpr qsizetype kMaxViewerChars = 64 * 1024;
// The longest line a viewer lays out, as the SQL editor (CodeEditor::kMaxLineChars): a line is
// laid out whole, and wrapping one without spaces costs time growing with the square of its
// length (a 64 Ki line of one word held the window for seconds on a loaded machine).
inline constexpr qsizetype kMaxViewerLineChars = 32 * 1024;
// What a viewer shows of a statement with a longer line, as the editor shows a text it cannot lay
// out (CodeEditor::kShownChars): some 200 lines of 80.
inline constexpr qsizetype kViewerLongLineChars = 16 * 1024;

// `text` as a statement viewer shows it: whole when it has at most kMaxViewerChars characters and
// no line longer than kMaxViewerLineChars; else its first kMaxViewerChars characters, or its first
// kViewerLongLineChars when those hold such a line (a surrogate pair is never split), and a line
// saying that the statement is cut and how many characters it has. Copying and opening in the
// editor take the whole text, never this one.
[[nodiscard]] QString viewerText(const QString& text);
// The same for a text of which only the beginning is at hand (a statement of hundreds of MiB is
// never decoded whole for a viewer): `head` is the text whole, or its first characters, more than
// kMaxViewerChars of them, and `length` is the whole text's length in characters.
[[nodiscard]] QString viewerText(QStringView head, qsizetype length);
// The same for a captured statement, decoding only the part shown.
[[nodiscard]] QString viewerText(const SqlText& text);

// `text` as a table cell shows it: whole when it has at most kMaxCellChars characters, else its
// first kMaxCellChars characters (a surrogate pair is never split) and an ellipsis.
[[nodiscard]] QString cellText(QStringView text);
// The same with at most `maxChars` characters (at most kMaxCellChars): what a cell of a known
// width can show (cellCharsFitting).
[[nodiscard]] QString cellText(QStringView text, qsizetype maxChars);
// The most characters a one-line cell `width` pixels wide can show in `font` (plain, bold or
// italic, as the highlighter's classes may have it): its width over the narrowest advance of a
// printable ASCII character, and one more, at most kMaxCellChars. A wider character only means
// fewer fit; a text of mostly zero-width characters (combining marks alone) shows fewer than it
// could.
[[nodiscard]] qsizetype cellCharsFitting(int width, const QFont& font);
// The same for a whole string; a text that needs no cut is handed back shared, not copied.
[[nodiscard]] QString cellText(const QString& text);
// Whether cellText shortens `text`.
[[nodiscard]] bool cellTextIsCut(QStringView text);

// The statement on one line: every run of line breaks becomes one space.
[[nodiscard]] QString recQuery(QString text);
// The tooltip form of a text: tabs as spaces, lines of 80 characters, at most ten lines
// (800 characters), "[...]" after the tenth line when the text is longer than 720. Reads no more
// of `text` than it shows, whatever its size.
[[nodiscard]] QString toTooltipStr(QStringView text);
// A tooltip made from captured text: shown literally, never taken as rich text.
[[nodiscard]] QString plainToolTip(const QString& text);
// Why a statement failed, on one line: "SQLSTATE 42S02: Table 'shop.t' doesn't exist"; the
// SQLSTATE or the message alone when only one is known, empty when neither is.
[[nodiscard]] QString statementErrorText(const QString& sqlstate, const QString& message);
