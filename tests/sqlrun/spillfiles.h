#pragma once

#include "sqlrun/spillarea.h"

#include <QDir>
#include <QStringList>

// The result files a test's temporary directory holds: files lying in it and files in the spill
// folders inside it, apart from each folder's owner lock; names only, relative to the directory.
inline QStringList filesIn(const QString& path)
{
    const QDir dir(path);
    QStringList files = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    const QStringList folders
        = dir.entryList({QLatin1String(kSpillFolderPrefix) + QLatin1Char('*')},
                        QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& folder : folders) {
        const QStringList inside
            = QDir(dir.filePath(folder)).entryList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QString& file : inside) {
            if (file != QLatin1String(SpillFolderLock::kLockName))
                files.append(folder + QLatin1Char('/') + file);
        }
    }
    return files;
}
