#pragma once

#include <QByteArray>

class QString;

#include <sys/types.h>

// The owner lock of a spill folder, the one protocol by which the process that made a folder and
// a cleaner looking for abandoned folders keep out of each other's way.
//
// The lock is the file "owner.lock" in the folder, held with flock() for as long as its holder
// runs (the kernel drops it with the process, however that ends), with the holder's process id on
// its first line. A folder belongs to whoever holds its lock, and only the holder removes it.
// - The process that has just made a folder claims it as NewFolder: the lock must not exist yet.
//   When it does, a cleaner took the folder for an abandoned one first, and the maker picks
//   another folder.
// - A cleaner claims a folder it found as Abandoned: the lock is made when missing (so that a
//   process still setting the folder up fails to claim it), and taken over only from an owner
//   that no longer runs. A lock held by a live process, or one whose id is not written yet, is
//   refused.
//
// Everything after the folder's name is looked up works on descriptors: in a temporary directory
// where another user may write, the name can be swapped for a link or another folder at any
// moment, so the folder is opened once without following a link, judged by what that descriptor
// is, and emptied relative to it. Only our own folders (same user) are ever claimed.
class SpillFolderLock
{
public:
    enum class Claim { NewFolder, Abandoned };

    // The name of the lock inside a spill folder.
    static constexpr char kLockName[] = "owner.lock";

    SpillFolderLock() = default;
    SpillFolderLock(SpillFolderLock&& other) noexcept;
    SpillFolderLock& operator=(SpillFolderLock&& other) noexcept;
    SpillFolderLock(const SpillFolderLock&) = delete;
    SpillFolderLock& operator=(const SpillFolderLock&) = delete;
    // Releases the lock (the folder stays unless removeFolder() ran).
    ~SpillFolderLock();

    // Claims the folder `name` of the directory open at `base` (the descriptor is duplicated,
    // the caller keeps its own); the result holds the lock, or nothing when the claim is refused.
    [[nodiscard]] static SpillFolderLock claim(int base, const QByteArray& name, Claim how);

    [[nodiscard]] bool isHeld() const { return lock >= 0; }

    // Removes the held folder: everything in it, the lock file, then the folder itself, but only
    // while its name still leads to the folder claimed. True when it is gone; either way the lock
    // is released.
    bool removeFolder();

private:
    void release();

    int base = -1;
    int folder = -1;
    int lock = -1;
    QByteArray name;
    dev_t device = 0;
    ino_t inode = 0;
};

// A directory opened for the claims above (read-only, not inherited by child processes), closed
// with its owner.
class OpenDirectory
{
public:
    explicit OpenDirectory(const QString& path);
    ~OpenDirectory();
    OpenDirectory(const OpenDirectory&) = delete;
    OpenDirectory& operator=(const OpenDirectory&) = delete;

    [[nodiscard]] bool isOpen() const { return descriptor >= 0; }
    // The directory's descriptor, -1 when it could not be opened.
    [[nodiscard]] int fd() const { return descriptor; }

private:
    const int descriptor;
};
