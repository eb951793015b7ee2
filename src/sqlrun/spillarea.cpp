#include "sqlrun/spillarea.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>

#include <memory>

#include <unistd.h>

namespace {

// New folders tried before giving up: each failure is a cleaner that took the lock of a folder
// being set up, or a folder that vanished, and both are rare.
constexpr int kFolderAttempts = 8;

QString lockPath(const QString& folder)
{
    return folder + QLatin1Char('/') + QLatin1String(kSpillLockName);
}

// Removes everything in a folder but its lock; the caller holds the lock.
void removeContents(const QString& folder)
{
    const QString lockName = QLatin1String(kSpillLockName);
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden
                                                             | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.fileName() == lockName)
            continue;
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
}

// This process's folder with its lock, set up on first use and removed when the process ends
// normally (the function-local static's destructor).
class ProcessSpillFolder
{
public:
    ProcessSpillFolder()
    {
        const QString base = QDir::tempPath();
        for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
            // Created 0700 under a random name, so no other user can guess or enter it.
            QTemporaryDir folder(base + QLatin1Char('/') + QLatin1String(kSpillFolderPrefix)
                                 + QStringLiteral("XXXXXX"));
            if (!folder.isValid()) {
                error = folder.errorString();
                return;
            }
            auto owner = std::make_unique<QLockFile>(lockPath(folder.path()));
            owner->setStaleLockTime(0);
            if (owner->tryLock(0)) {
                folder.setAutoRemove(false);
                path = folder.path();
                lock = std::move(owner);
                error.clear();
                return;
            }
            // A cleaner took the fresh folder for an abandoned one: it removes it; try another.
            folder.setAutoRemove(false);
            error = QStringLiteral("Cannot lock the result folder %1")
                        .arg(QDir::toNativeSeparators(folder.path()));
        }
    }

    ~ProcessSpillFolder()
    {
        if (path.isEmpty())
            return;
        removeContents(path);
        lock->unlock();
        QDir().rmdir(path);
    }

    ProcessSpillFolder(const ProcessSpillFolder&) = delete;
    ProcessSpillFolder& operator=(const ProcessSpillFolder&) = delete;

    QString path;
    QString error;

private:
    std::unique_ptr<QLockFile> lock;
};

ProcessSpillFolder& processFolder()
{
    // Built once, by whichever thread asks first; C++ makes that initialisation thread-safe.
    static ProcessSpillFolder folder;
    return folder;
}

} // namespace

QString spillFolder(QString* error)
{
    const ProcessSpillFolder& folder = processFolder();
    if (folder.path.isEmpty() && error)
        *error = folder.error.isEmpty() ? QStringLiteral("Cannot create a folder for SQL results")
                                        : folder.error;
    return folder.path;
}

int removeAbandonedSpillFolders(const QString& tempDir)
{
    const QFileInfoList candidates = QDir(tempDir).entryInfoList(
        {QLatin1String(kSpillFolderPrefix) + QLatin1Char('*')},
        QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    int removed = 0;
    for (const QFileInfo& candidate : candidates) {
        // Only our own: another user's folder is theirs to clean, and a link is no folder of
        // anyone's.
        if (candidate.isSymLink() || !candidate.isDir() || candidate.ownerId() != ::geteuid())
            continue;
        const QString folder = candidate.absoluteFilePath();
        QLockFile owner(lockPath(folder));
        owner.setStaleLockTime(0);
        // Taken only when no live process holds it (this one's own folder included): QLockFile
        // takes over the lock of a process that no longer runs and creates a missing one.
        if (!owner.tryLock(0))
            continue;
        removeContents(folder);
        owner.unlock();
        // Fails, and leaves the folder to its new owner, when a starting process locked it in the
        // meantime.
        if (QDir().rmdir(folder))
            ++removed;
    }
    return removed;
}
