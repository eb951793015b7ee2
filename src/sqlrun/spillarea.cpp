#include "sqlrun/spillarea.h"

#include "settings/privatefolder.h"
#include "sqlrun/spillfolderlock.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// New folders tried before giving up: each failure is a cleaner that took the lock of a folder
// being set up, or a folder that vanished, and both are rare.
constexpr int kFolderAttempts = 8;

// This process's folder with its lock, set up on first use and removed when the process ends
// normally (the function-local static's destructor).
class ProcessSpillFolder
{
public:
    ProcessSpillFolder()
    {
        const QString base = spillBase(&error);
        if (base.isEmpty())
            return;
        if (!error.isEmpty())
            qWarning("%s", qUtf8Printable(error));
        error.clear();
        const OpenDirectory baseDir(base);
        if (!baseDir.isOpen()) {
            error = QStringLiteral("Cannot open the folder %1 for SQL results")
                        .arg(QDir::toNativeSeparators(base));
            return;
        }
        for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
            // Created 0700 under a random name, so no other user can guess or enter it.
            QTemporaryDir folder(base + QLatin1Char('/') + QLatin1String(kSpillFolderPrefix)
                                 + QStringLiteral("XXXXXX"));
            if (!folder.isValid()) {
                error = folder.errorString();
                return;
            }
            // Whatever happens next, the folder is not QTemporaryDir's to remove: it is ours
            // once locked, or a cleaner's that took it first.
            folder.setAutoRemove(false);
            SpillFolderLock claimed = SpillFolderLock::claim(
                baseDir.fd(), QFile::encodeName(QFileInfo(folder.path()).fileName()),
                SpillFolderLock::Claim::NewFolder);
            if (claimed.isHeld()) {
                path = folder.path();
                lock = std::move(claimed);
                error.clear();
                return;
            }
            error = QStringLiteral("Cannot lock the result folder %1")
                        .arg(QDir::toNativeSeparators(folder.path()));
        }
    }

    ~ProcessSpillFolder() { lock.removeFolder(); }

    ProcessSpillFolder(const ProcessSpillFolder&) = delete;
    ProcessSpillFolder& operator=(const ProcessSpillFolder&) = delete;

    QString path;
    QString error;

private:
    SpillFolderLock lock;
};

ProcessSpillFolder& processFolder()
{
    // Built once, by whichever thread asks first; C++ makes that initialisation thread-safe.
    static ProcessSpillFolder folder;
    return folder;
}

// Removes the entry name of the directory open at base when it is an abandoned spill folder of
// this user's.
bool removeIfAbandoned(int base, const QByteArray& name)
{
    SpillFolderLock lock = SpillFolderLock::claim(base, name, SpillFolderLock::Claim::Abandoned);
    return lock.isHeld() && lock.removeFolder();
}

} // namespace

QString spillBase(QString* problem)
{
    const QString temp = QDir::tempPath();
    const QString shared = sharedFolderProblem(temp);
    if (shared.isEmpty())
        return temp;
    QString refused;
    const QString cache = privateCacheFolder(&refused);
    if (problem)
        *problem = QStringLiteral("SQL results do not spill to the temporary directory: %1; %2")
                       .arg(shared,
                            cache.isEmpty() ? refused
                                            : QStringLiteral("they spill to %1 instead")
                                                  .arg(QDir::toNativeSeparators(cache)));
    return cache;
}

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
    const OpenDirectory base(tempDir);
    if (!base.isOpen())
        return 0;
    // Listed by name only: each entry is then opened relative to the directory, never followed.
    const QStringList names = QDir(tempDir).entryList(
        {QLatin1String(kSpillFolderPrefix) + QLatin1Char('*')},
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    int removed = 0;
    for (const QString& name : names) {
        if (removeIfAbandoned(base.fd(), QFile::encodeName(name)))
            ++removed;
    }
    return removed;
}

bool removeAbandonedSpillFolder(const QString& tempDir, const QString& name)
{
    const OpenDirectory base(tempDir);
    return base.isOpen() && name.startsWith(QLatin1String(kSpillFolderPrefix))
        && removeIfAbandoned(base.fd(), QFile::encodeName(name));
}
