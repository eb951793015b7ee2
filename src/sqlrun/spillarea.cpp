#include "sqlrun/spillarea.h"

#include "settings/privatefolder.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>

#include <cerrno>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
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
        const QString base = spillBase(&error);
        if (base.isEmpty())
            return;
        if (!error.isEmpty())
            qWarning("%s", qUtf8Printable(error));
        error.clear();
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

// An open file descriptor, closed with its owner.
class Descriptor
{
public:
    explicit Descriptor(int descriptor) : fd(descriptor) { }
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    [[nodiscard]] bool valid() const { return fd >= 0; }

    const int fd;
};

// The names in the folder open at dir, but "." and "..".
QList<QByteArray> entryNames(int dir)
{
    QList<QByteArray> names;
    // The listing gets a descriptor of its own: closedir closes it, dir stays open.
    const int listed = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (listed < 0)
        return names;
    DIR* const listing = ::fdopendir(listed);
    if (!listing) {
        ::close(listed);
        return names;
    }
    ::rewinddir(listing);
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(listing);
    return names;
}

// Removes everything in the folder open at dir but its lock, relative to the descriptor and
// without following a link: a link inside is removed, never what it points to.
void removeContentsAt(int dir, int depth = 0)
{
    // Spill folders hold files only; a deeper tree than this is nothing of ours to walk.
    constexpr int kMaxDepth = 16;
    for (const QByteArray& name : entryNames(dir)) {
        if (depth == 0 && name == kSpillLockName)
            continue;
        struct stat st = {};
        if (::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISDIR(st.st_mode)) {
            ::unlinkat(dir, name.constData(), 0);
            continue;
        }
        if (depth >= kMaxDepth)
            continue;
        const Descriptor inner(
            ::openat(dir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!inner.valid())
            continue;
        removeContentsAt(inner.fd, depth + 1);
        ::unlinkat(dir, name.constData(), AT_REMOVEDIR);
    }
}

// Whether the lock open at lock may belong to a process that still runs. QLockFile writes the
// owner's process id on the first line once it holds the file's lock; an empty or unreadable
// lock is one whose owner is still writing it (or died doing so), and is kept like a live one.
bool ownerMayRun(int lock)
{
    char text[64] = {};
    const ssize_t size = ::pread(lock, text, sizeof text - 1, 0);
    if (size <= 0)
        return true;
    const QByteArray firstLine = QByteArray(text, int(size)).split('\n').constFirst();
    bool ok = false;
    const qint64 pid = firstLine.toLongLong(&ok);
    if (!ok || pid <= 0 || pid != qint64(pid_t(pid)))
        return true;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// Takes the owner lock of the folder open at folder: creates it when it is missing (so that a
// process still setting the folder up fails to lock it and picks another) or takes over the lock
// of an owner that no longer runs. Invalid when the folder's owner may still run.
int takeOwnerLock(int folder)
{
    const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;
    int lock = ::openat(folder, kSpillLockName, flags | O_CREAT | O_EXCL, 0600);
    const bool created = lock >= 0;
    if (!created && errno == EEXIST)
        lock = ::openat(folder, kSpillLockName, flags);
    if (lock < 0)
        return -1;
    struct stat st = {};
    // A live owner holds the file locked for as long as it runs (QLockFile does so too).
    if (::fstat(lock, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(lock, LOCK_EX | LOCK_NB) != 0
        || (!created && ownerMayRun(lock))) {
        ::close(lock);
        return -1;
    }
    if (created) {
        // Our id, as QLockFile writes it; should the write fail, the empty lock only keeps other
        // cleaners away until we are done.
        const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
        (void)!::write(lock, pid.constData(), size_t(pid.size()));
    }
    return lock;
}

// Removes the entry name of the folder open at base when it is an abandoned spill folder of this
// user's. Everything after the name is looked up works on descriptors: another user who may write
// in base can swap the name for a link or another folder at any moment, so the folder is opened
// once without following a link, judged by what that descriptor is, and emptied relative to it.
// Only the last step, removing the then empty folder, names it in base again, and removes a
// folder only when the name still leads to the one emptied.
bool removeIfAbandoned(int base, const QByteArray& name)
{
    const Descriptor folder(
        ::openat(base, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid())
        return false;
    struct stat st = {};
    // Only our own: another user's folder is theirs to clean.
    if (::fstat(folder.fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    const Descriptor lock(takeOwnerLock(folder.fd));
    if (!lock.valid())
        return false;
    removeContentsAt(folder.fd);
    ::unlinkat(folder.fd, kSpillLockName, 0);
    struct stat now = {};
    if (::fstatat(base, name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev
        || now.st_ino != st.st_ino)
        return false;
    // Fails, and leaves the folder, when anything was put into it in the meantime.
    return ::unlinkat(base, name.constData(), AT_REMOVEDIR) == 0;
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
    const Descriptor base(
        ::open(QFile::encodeName(tempDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!base.valid())
        return 0;
    QList<QByteArray> candidates;
    for (const QByteArray& name : entryNames(base.fd)) {
        if (name.startsWith(kSpillFolderPrefix))
            candidates.append(name);
    }
    int removed = 0;
    for (const QByteArray& name : std::as_const(candidates)) {
        if (removeIfAbandoned(base.fd, name))
            ++removed;
    }
    return removed;
}

bool removeAbandonedSpillFolder(const QString& tempDir, const QString& name)
{
    const Descriptor base(
        ::open(QFile::encodeName(tempDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return base.valid() && name.startsWith(QLatin1String(kSpillFolderPrefix))
        && removeIfAbandoned(base.fd, QFile::encodeName(name));
}
