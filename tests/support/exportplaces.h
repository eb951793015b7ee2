#pragma once

#include "unprivileged.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

#include <sys/mount.h>
#include <unistd.h>

// Places an export test writes to, made as they are for a user who is not root: the program's
// side runs as nobody when the tests run as root (Unprivileged), so what it may reach is given to
// nobody; for any other user it is the user's own.
namespace ExportPlaces {

constexpr auto kReadAndEnter = QFileDevice::ReadOwner | QFileDevice::ExeOwner
    | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
    | QFileDevice::ExeOther;
constexpr auto kEveryoneWrites = QFileDevice::ReadOwner | QFileDevice::WriteOwner
    | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
    | QFileDevice::WriteOther;

// Where the places are made: a folder every user may enter, whatever TMPDIR the test set for
// itself.
inline const QString& sharedTemp()
{
    static const QString folder = QStringLiteral("/tmp");
    return folder;
}

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Gives path to the user the program's side runs as.
inline bool giveToProgram(const QString& path)
{
    return ::geteuid() != 0
        || ::chown(QFile::encodeName(path).constData(), Unprivileged::kNobody,
                   Unprivileged::kNobody)
        == 0;
}

// The program's private cache folder (XDG_CACHE_HOME) while this lives, where a file written in
// place keeps its content; the program's side owns it.
struct PrivateCache
{
    QTemporaryDir dir {sharedTemp() + QStringLiteral("/cache-XXXXXX")};
    const QByteArray previous = qgetenv("XDG_CACHE_HOME");
    const bool ok = dir.isValid() && giveToProgram(dir.path());

    PrivateCache() { qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.path())); }
    ~PrivateCache() { qputenv("XDG_CACHE_HOME", previous); }
    PrivateCache(const PrivateCache&) = delete;
    PrivateCache& operator=(const PrivateCache&) = delete;

    [[nodiscard]] QString keptFolder() const
    {
        return dir.path() + QStringLiteral("/tessivo/kept-exports");
    }
};

// A folder the program may not create files in (mode 0555, as a home owned by root), holding
// files it may write. In `under` when given (a small file system), else in a folder of its own.
struct ClosedFolder
{
    QTemporaryDir base;
    QString folder;
    bool ok = false;

    explicit ClosedFolder(const QString& under = QString())
        : base(under.isEmpty() ? sharedTemp() + QStringLiteral("/closed-XXXXXX")
                               : under + QStringLiteral("/closed-XXXXXX"))
    {
        folder = base.filePath(QStringLiteral("shared"));
        ok = base.isValid()
            && QFile::setPermissions(base.path(), kReadAndEnter | QFileDevice::WriteOwner)
            && QDir().mkdir(folder) && QFile::setPermissions(folder, kReadAndEnter);
    }
    ~ClosedFolder() { QFile::setPermissions(folder, kReadAndEnter | QFileDevice::WriteOwner); }
    ClosedFolder(const ClosedFolder&) = delete;
    ClosedFolder& operator=(const ClosedFolder&) = delete;

    // A file the program may write, holding bytes.
    [[nodiscard]] QString put(const QString& name, const QByteArray& bytes) const
    {
        const QString path = folder + QLatin1Char('/') + name;
        QFile::setPermissions(folder, kReadAndEnter | QFileDevice::WriteOwner);
        QFile file(path);
        const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && file.write(bytes) == bytes.size();
        file.close();
        QFile::setPermissions(path, kEveryoneWrites);
        QFile::setPermissions(folder, kReadAndEnter);
        return written ? path : QString();
    }
    [[nodiscard]] QStringList entries() const
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
};

// A file system of `bytes` (a tmpfs) that everyone may write into, mounted while this lives; root
// only. Without it a test stands in with a file-size limit (FileSizeLimit), whose writes fail with
// "File too large" rather than "No space left on device".
struct SmallDisk
{
    QTemporaryDir mountPoint {sharedTemp() + QStringLiteral("/disk-XXXXXX")};
    bool ok = false;

    explicit SmallDisk(qint64 bytes)
    {
        if (::geteuid() != 0 || !mountPoint.isValid())
            return;
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0777";
        ok = ::mount("tmpfs", QFile::encodeName(mountPoint.path()).constData(), "tmpfs", 0,
                     options.constData())
            == 0;
    }
    ~SmallDisk()
    {
        if (ok)
            ::umount2(QFile::encodeName(mountPoint.path()).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    [[nodiscard]] QString path() const { return mountPoint.path(); }
};

} // namespace ExportPlaces
