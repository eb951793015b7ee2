#pragma once

#include <QString>

// Folders that hold what only their user may read or change: the data folder (settings with
// stored passwords, the session archive), the folder of the single-instance lock and the folder of
// the result spill files. Problems are returned as text for the caller to report.

// Creates path and each of its missing parents for its owner alone (mode 0700, given at creation,
// so never open to others in between); folders that exist keep their mode, and one that someone
// else made meanwhile is not ours to restrict. False with the reason in *problem when a folder
// cannot be made.
[[nodiscard]] bool makePrivateFolder(const QString& path, QString* problem);

// Why path is no private folder of this user's ("" when it is one): it must be a real folder, not
// a symbolic link, owned by this user, with no access for group or others.
[[nodiscard]] QString privateFolderProblem(const QString& path);

// Why another user could swap the entries of the folder path ("" when nobody can): it must be
// this user's or the system's, and nobody else may write into it unless it is sticky (as /tmp).
[[nodiscard]] QString sharedFolderProblem(const QString& path);

// Our own folder below the user's cache folder ($XDG_CACHE_HOME, else ~/.cache), made when
// missing and checked like the above; empty with the reason in *problem when it fails a check.
[[nodiscard]] QString privateCacheFolder(QString* problem);
