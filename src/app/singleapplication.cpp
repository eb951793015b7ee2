#include "app/singleapplication.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <unistd.h>

SingleApplication::SingleApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    lock = std::make_unique<QLockFile>(lockFilePath(QCoreApplication::applicationFilePath()));
    // Never steal a live instance's lock because it is old; a crashed instance's lock is still
    // recovered, since QLockFile checks whether the process that wrote it exists.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0))
        return;
    switch (lock->error()) {
    case QLockFile::LockFailedError:
        running = true;
        break;
    case QLockFile::PermissionError:
        qWarning("Cannot create the single-instance lock %s (permission denied); starting anyway",
                 qUtf8Printable(QDir::toNativeSeparators(lockFilePath(applicationFilePath()))));
        break;
    case QLockFile::UnknownError:
    case QLockFile::NoError:
        qWarning("Cannot create the single-instance lock %s; starting anyway",
                 qUtf8Printable(QDir::toNativeSeparators(lockFilePath(applicationFilePath()))));
        break;
    }
}

SingleApplication::~SingleApplication() = default;

bool SingleApplication::isRunning() const
{
    return running;
}

QString SingleApplication::lockFilePath(const QString& executablePath)
{
    const QFileInfo info(executablePath);
    const QString canonical = info.canonicalFilePath();
    const QByteArray key = (canonical.isEmpty() ? info.absoluteFilePath() : canonical).toUtf8();
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(20));

    // The base directory specification ignores a relative XDG_RUNTIME_DIR.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime))
        return QDir(runtime).filePath(QStringLiteral("tessivo-%1.lock").arg(hash));
    return QDir(QDir::tempPath())
        .filePath(QStringLiteral("tessivo-%1-%2.lock").arg(QString::number(::getuid()), hash));
}
