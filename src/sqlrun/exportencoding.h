#pragma once

#include <QIODevice>
#include <QString>

#include <memory>

class QFile;
class QSaveFile;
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

// The file an export writes. It is written beside its target under a temporary name and takes the
// target's name only when whole (commit): a file that was there before stays as it was until then,
// and an export that fails, is cancelled or is killed leaves nothing under the name chosen. A
// target that exists but is no regular file (a device, a pipe) is written directly instead:
// replacing it would remove it. So is a file the user may write in a folder where the user may
// not create one (there is no room for the new content beside it): it is emptied and written in
// place, as an editor saves there, and an export there that fails or is cancelled leaves it empty
// rather than cut short.
class ExportFile
{
public:
    explicit ExportFile(const QString& path);
    ExportFile(const ExportFile&) = delete;
    ExportFile& operator=(const ExportFile&) = delete;
    ~ExportFile();

    // Opens for writing (text mode when asked); false with errorString() when it cannot.
    [[nodiscard]] bool open(QIODevice::OpenMode mode);
    [[nodiscard]] QIODevice* device() const;
    // Nothing written reaches the target: commit() then fails and removes the temporary file.
    void cancel();
    // Flushes, and gives the target its new content; false with errorString() when a write
    // failed, the export was cancelled or the name could not be taken.
    [[nodiscard]] bool commit();
    [[nodiscard]] QString errorString() const;

private:
    QString path;
    std::unique_ptr<QSaveFile> saved;
    std::unique_ptr<QFile> direct;
    bool cancelled = false;
    // A regular file written in place: what a failed export wrote of it is removed again.
    bool emptiedOnFailure = false;
    QString failure;
};
