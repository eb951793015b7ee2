#include "settings/privatefolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder of our own below the user's cache folder.
const char* const kCacheFolderName = "tessivo";

QString octal(mode_t mode)
{
    return QStringLiteral("%1").arg(uint(mode & 07777), 4, 8, QLatin1Char('0'));
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

bool makePrivateFolder(const QString& path, QString* problem)
{
    QStringList missing;
    QString dir = QDir::cleanPath(path);
    struct stat st = {};
    while (::lstat(QFile::encodeName(dir).constData(), &st) != 0) {
        missing.prepend(dir);
        const QString parent = QFileInfo(dir).path();
        if (parent == dir)
            break;
        dir = parent;
    }
    for (const QString& name : std::as_const(missing)) {
        if (::mkdir(QFile::encodeName(name).constData(), 0700) != 0 && errno != EEXIST) {
            *problem = QStringLiteral("%1 cannot be created: %2")
                           .arg(QDir::toNativeSeparators(name), systemError(errno));
            return false;
        }
    }
    return true;
}

QString privateFolderProblem(const QString& path)
{
    struct stat st = {};
    const QString shown = QDir::toNativeSeparators(path);
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("%1 cannot be read: %2").arg(shown, systemError(errno));
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("%1 is a symbolic link").arg(shown);
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("%1 is not a folder").arg(shown);
    if (st.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to another user (user id %2)")
            .arg(shown, QString::number(st.st_uid));
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return QStringLiteral("%1 is open to other users (mode %2; 0700 is needed)")
            .arg(shown, octal(st.st_mode));
    return QString();
}

QString sharedFolderProblem(const QString& path)
{
    struct stat st = {};
    const QString shown = QDir::toNativeSeparators(path);
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("%1 cannot be read: %2").arg(shown, systemError(errno));
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("%1 is not a folder").arg(shown);
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return QStringLiteral("%1 belongs to another user (user id %2)")
            .arg(shown, QString::number(st.st_uid));
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
        return QStringLiteral("%1 can be written by other users (mode %2)")
            .arg(shown, octal(st.st_mode));
    return QString();
}

QString privateCacheFolder(QString* problem)
{
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache))
        cache = QDir::homePath() + QStringLiteral("/.cache");
    cache = QDir::cleanPath(cache);
    const QString folder = cache + QLatin1Char('/') + QLatin1String(kCacheFolderName);
    if (!makePrivateFolder(folder, problem))
        return QString();
    *problem = sharedFolderProblem(cache);
    if (problem->isEmpty())
        *problem = privateFolderProblem(folder);
    return problem->isEmpty() ? folder : QString();
}
