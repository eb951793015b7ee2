#include "sqlrun/exportencoding.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamWriter>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Whether this process may create a file in the folder, asked as the kernel decides it when the
// file is created: for the effective user and groups (a process that dropped its rights is asked
// as what it is now).
bool mayCreateIn(const QString& folder)
{
    return ::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), W_OK | X_OK, AT_EACCESS)
        == 0;
}

} // namespace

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

ExportFile::ExportFile(const QString& path) : path(path)
{
    // Whether a name is a regular file is asked of what it names: a link to a file is written
    // through to that file, as QSaveFile does.
    const QFileInfo target(path);
    if (target.exists() && !target.isFile() && !target.isDir())
        direct = std::make_unique<QFile>(path);
    else
        saved = std::make_unique<QSaveFile>(path);
}

ExportFile::~ExportFile() = default;

bool ExportFile::open(QIODevice::OpenMode mode)
{
    if (saved) {
        if (saved->open(mode | QIODevice::WriteOnly))
            return true;
        // Only a folder closed to new files makes the export write in place: any other reason the
        // save file could not be made (a full disk, no such folder) is reported, and the file that
        // is there stays as it was.
        const QFileInfo target(path);
        if (!target.isFile() || mayCreateIn(target.absolutePath()))
            return false;
        saved.reset();
        direct = std::make_unique<QFile>(path);
        emptiedOnFailure = true;
    }
    return direct->open(mode | QIODevice::WriteOnly | QIODevice::Truncate);
}

QIODevice* ExportFile::device() const
{
    if (saved)
        return saved.get();
    return direct.get();
}

void ExportFile::cancel()
{
    cancelled = true;
    if (saved)
        saved->cancelWriting();
}

bool ExportFile::commit()
{
    // A cancelled save fails here and removes its temporary file.
    if (saved)
        return saved->commit() && !cancelled;
    const bool flushed = direct->flush();
    bool written = flushed && direct->error() == QFileDevice::NoError;
    if (!written)
        failure = direct->errorString();
    direct->close();
    written = written && direct->error() == QFileDevice::NoError;
    if (written && !cancelled)
        return true;
    if (failure.isEmpty())
        failure = written ? QFileDevice::tr("Writing canceled by the application")
                          : direct->errorString();
    // Part of an export must not pass for all of it. Emptied through a second opening: the
    // first may still hold bytes that the file system refused.
    if (emptiedOnFailure) {
        QFile emptied(path);
        (void)emptied.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }
    return false;
}

QString ExportFile::errorString() const
{
    return failure.isEmpty() ? device()->errorString() : failure;
}
