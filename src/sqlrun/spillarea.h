#pragma once

#include "sqlrun/spillfolderlock.h"

#include <QString>

// Where the result spill files of this process live: a folder of its own in the spill base (see
// spillBase; "tessivo-results-" and six random characters, mode 0700), whose owner lock
// (SpillFolderLock) this process holds for as long as it runs.
//
// Spill files hold result rows in plain form. A normal end removes the folder with whatever is
// left in it; a process that was killed leaves it, and the next start of the program removes the
// folders whose owner no longer runs (removeAbandonedSpillFolders). A folder whose lock a live
// process holds (another instance with another data directory, a test) is never touched. Both
// sides claim and remove folders through SpillFolderLock, so neither removes a folder that the
// other one uses.

// The folder that holds the spill folders: the temporary directory, unless other users may
// rename what is in it (it is writable by others and not sticky): there a folder of ours could be
// swapped for one of theirs and our result rows written into it, so our private folder below the
// user's cache folder is used instead. Empty with the reason in *problem when neither is safe.
[[nodiscard]] QString spillBase(QString* problem = nullptr);

// The folder for this process's spill files, created with its lock on the first call from any
// thread and removed at the end of the process; empty with the reason in *error when it cannot be
// made.
[[nodiscard]] QString spillFolder(QString* error = nullptr);

// Removes from tempDir every spill folder owned by this user whose owner process no longer runs,
// with its files; returns how many were removed. This process's own folder is kept. Safe in a
// temporary directory where others may rename entries (see SpillFolderLock).
int removeAbandonedSpillFolders(const QString& tempDir);

// The same for the one entry name of tempDir: true when it was an abandoned spill folder of this
// user's and is gone.
bool removeAbandonedSpillFolder(const QString& tempDir, const QString& name);

// The name every spill folder starts with.
inline constexpr char kSpillFolderPrefix[] = "tessivo-results-";
