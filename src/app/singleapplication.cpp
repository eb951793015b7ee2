#include "app/singleapplication.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder of our own below the user's cache folder, used when $XDG_RUNTIME_DIR is unset or
// not private.
const char* const kLockFolderName = "tessivo";
// A lock file whose content cannot be read was left by a process that died between creating it
// and writing its id into it; one that is still this young may be a start in progress.
constexpr qint64 kUnreadableLockAgeMs = 10000;

QString octal(mode_t mode)
{
    return QStringLiteral("%1").arg(uint(mode & 07777), 4, 8, QLatin1Char('0'));
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Creates path and its missing parents, each for its owner alone; existing ones are left as they
// are (and checked by the caller).
bool makePrivatePath(const QString& path, QString* problem)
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

// The folder that holds our own lock folder must not let anyone else swap that folder: it is
// ours or the system's, and nobody else may write into it unless it is sticky (like /tmp).
QString parentProblem(const QString& path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("%1 cannot be read: %2")
            .arg(QDir::toNativeSeparators(path), systemError(errno));
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("%1 is not a folder").arg(QDir::toNativeSeparators(path));
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return QStringLiteral("%1 belongs to another user (user id %2)")
            .arg(QDir::toNativeSeparators(path), QString::number(st.st_uid));
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
        return QStringLiteral("%1 can be written by other users (mode %2)")
            .arg(QDir::toNativeSeparators(path), octal(st.st_mode));
    return QString();
}

} // namespace

SingleApplication::SingleApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    QString problem;
    const QString path = lockFilePath(QCoreApplication::applicationFilePath(), &problem);
    if (path.isEmpty()) {
        qWarning("The single-instance lock has no safe place: %s; starting without the "
                 "single-instance check",
                 qUtf8Printable(problem));
        return;
    }
    if (!problem.isEmpty())
        qWarning("%s", qUtf8Printable(problem));

    lock = std::make_unique<QLockFile>(path);
    // Never steal a live instance's lock because it is old; a crashed instance's lock is still
    // taken over, since QLockFile checks whether the process that wrote it exists.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0))
        return;
    switch (lock->error()) {
    case QLockFile::LockFailedError: {
        qint64 pid = 0;
        QString host;
        QString application;
        if (lock->getLockInfo(&pid, &host, &application)) {
            running = true;
            runningProcess = pid;
            break;
        }
        // Only we can write in the lock's folder, so an unreadable lock is one of ours that died
        // half-written: once it is old enough not to be a start in progress, take it over.
        const QDateTime written = QFileInfo(path).lastModified();
        if (written.isValid()
            && qAbs(written.msecsTo(QDateTime::currentDateTime())) > kUnreadableLockAgeMs
            && lock->removeStaleLockFile() && lock->tryLock(0))
            return;
        running = lock->error() == QLockFile::LockFailedError;
        if (running)
            break;
        [[fallthrough]];
    }
    case QLockFile::PermissionError:
    case QLockFile::UnknownError:
    case QLockFile::NoError:
        qWarning("Cannot take the single-instance lock %s; starting without the single-instance "
                 "check",
                 qUtf8Printable(QDir::toNativeSeparators(path)));
        lock.reset();
        break;
    }
}

SingleApplication::~SingleApplication() = default;

bool SingleApplication::isRunning() const
{
    return running;
}

QString SingleApplication::privateFolderProblem(const QString& path)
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

QString SingleApplication::lockFilePath(const QString& executablePath, QString* problem)
{
    const QFileInfo info(executablePath);
    const QString canonical = info.canonicalFilePath();
    const QByteArray key = (canonical.isEmpty() ? info.absoluteFilePath() : canonical).toUtf8();
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(20));
    const QString fileName = QStringLiteral("tessivo-%1.lock").arg(hash);
    QString reason;
    const auto done = [&](const QString& folder) {
        if (problem)
            *problem = reason;
        return folder.isEmpty() ? QString() : QDir(folder).filePath(fileName);
    };

    // A relative XDG_RUNTIME_DIR is to be ignored (XDG base directories must be absolute), and one
    // that is not the user's own with mode 0700 is no runtime directory of this user's.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) {
        const QString refused = privateFolderProblem(runtime);
        if (refused.isEmpty())
            return done(runtime);
        reason = QStringLiteral("XDG_RUNTIME_DIR is not used for the single-instance lock: %1")
                     .arg(refused);
    }

    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache))
        cache = QDir::homePath() + QStringLiteral("/.cache");
    cache = QDir::cleanPath(cache);
    const QString folder = cache + QLatin1Char('/') + QLatin1String(kLockFolderName);
    QString refused;
    if (makePrivatePath(folder, &refused)) {
        refused = parentProblem(cache);
        if (refused.isEmpty())
            refused = privateFolderProblem(folder);
    }
    if (refused.isEmpty())
        return done(folder);
    reason = reason.isEmpty() ? refused : reason + QStringLiteral("; ") + refused;
    return done(QString());
}
