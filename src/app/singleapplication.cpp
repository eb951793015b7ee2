#include "app/singleapplication.h"

#include "settings/privatefolder.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace {

// A lock file whose content cannot be read was left by a process that died between creating it
// and writing its id into it; one that is still this young may be a start in progress.
constexpr qint64 kUnreadableLockAgeMs = 10000;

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

    // Else our own folder below the user's cache folder.
    QString refused;
    const QString folder = privateCacheFolder(&refused);
    if (!folder.isEmpty())
        return done(folder);
    reason = reason.isEmpty() ? refused : reason + QStringLiteral("; ") + refused;
    return done(QString());
}
