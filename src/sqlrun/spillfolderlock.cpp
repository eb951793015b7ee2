#include "sqlrun/spillfolderlock.h"

#include <QFile>
#include <QList>
#include <QString>

#include <cerrno>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void closeDescriptor(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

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
        const QByteArray entryName(entry->d_name);
        if (entryName != "." && entryName != "..")
            names.append(entryName);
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
    for (const QByteArray& entryName : entryNames(dir)) {
        if (depth == 0 && entryName == SpillFolderLock::kLockName)
            continue;
        struct stat st = {};
        if (::fstatat(dir, entryName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISDIR(st.st_mode)) {
            ::unlinkat(dir, entryName.constData(), 0);
            continue;
        }
        if (depth >= kMaxDepth)
            continue;
        int inner
            = ::openat(dir, entryName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner < 0)
            continue;
        removeContentsAt(inner, depth + 1);
        closeDescriptor(inner);
        ::unlinkat(dir, entryName.constData(), AT_REMOVEDIR);
    }
}

// Whether the holder of the lock open at lock may still run. An empty or unreadable lock is one
// whose holder is still writing it (or died doing so), and is kept like a live one.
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

// Takes the lock file of the folder open at folder as `how` says; -1 when refused.
int takeLock(int folder, SpillFolderLock::Claim how)
{
    const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;
    int lock = ::openat(folder, SpillFolderLock::kLockName, flags | O_CREAT | O_EXCL, 0600);
    const bool created = lock >= 0;
    if (!created && errno == EEXIST && how == SpillFolderLock::Claim::Abandoned)
        lock = ::openat(folder, SpillFolderLock::kLockName, flags);
    if (lock < 0)
        return -1;
    struct stat st = {};
    if (::fstat(lock, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(lock, LOCK_EX | LOCK_NB) != 0
        || (!created && ownerMayRun(lock))) {
        ::close(lock);
        // A lock we made but could not take is one whose id nobody will write: left behind, it
        // would keep the folder from every cleaner for good.
        if (created)
            ::unlinkat(folder, SpillFolderLock::kLockName, 0);
        return -1;
    }
    if (created) {
        // Our id. Should the write fail, the empty lock only keeps cleaners away until we are
        // done.
        const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
        (void)!::write(lock, pid.constData(), size_t(pid.size()));
    }
    return lock;
}

} // namespace

SpillFolderLock::SpillFolderLock(SpillFolderLock&& other) noexcept
    : base(std::exchange(other.base, -1)), folder(std::exchange(other.folder, -1)),
      lock(std::exchange(other.lock, -1)), name(std::move(other.name)), device(other.device),
      inode(other.inode)
{ }

SpillFolderLock& SpillFolderLock::operator=(SpillFolderLock&& other) noexcept
{
    if (this != &other) {
        release();
        base = std::exchange(other.base, -1);
        folder = std::exchange(other.folder, -1);
        lock = std::exchange(other.lock, -1);
        name = std::move(other.name);
        device = other.device;
        inode = other.inode;
    }
    return *this;
}

SpillFolderLock::~SpillFolderLock()
{
    release();
}

void SpillFolderLock::release()
{
    closeDescriptor(lock);
    closeDescriptor(folder);
    closeDescriptor(base);
}

SpillFolderLock SpillFolderLock::claim(int base, const QByteArray& name, Claim how)
{
    SpillFolderLock result;
    result.name = name;
    result.base = ::fcntl(base, F_DUPFD_CLOEXEC, 0);
    if (result.base < 0)
        return {};
    result.folder
        = ::openat(result.base, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st = {};
    // Only our own: another user's folder is theirs to clean.
    if (result.folder < 0 || ::fstat(result.folder, &st) != 0 || !S_ISDIR(st.st_mode)
        || st.st_uid != ::geteuid())
        return {};
    result.device = st.st_dev;
    result.inode = st.st_ino;
    result.lock = takeLock(result.folder, how);
    if (result.lock < 0)
        return {};
    return result;
}

bool SpillFolderLock::removeFolder()
{
    if (!isHeld())
        return false;
    removeContentsAt(folder);
    // Still locked through the open descriptor: a maker that comes now creates a lock of its own,
    // which keeps the folder from being removed below.
    ::unlinkat(folder, kLockName, 0);
    struct stat now = {};
    const bool same = ::fstatat(base, name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0
        && now.st_dev == device && now.st_ino == inode;
    // Fails, and leaves the folder, when anything was put into it in the meantime.
    const bool removed = same && ::unlinkat(base, name.constData(), AT_REMOVEDIR) == 0;
    release();
    return removed;
}

OpenDirectory::OpenDirectory(const QString& path)
    : descriptor(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{ }

OpenDirectory::~OpenDirectory()
{
    if (descriptor >= 0)
        ::close(descriptor);
}
