#pragma once

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

// HOME is a folder of the test's own while this lives (an export proposes its file there), and
// what it was afterwards.
struct TempHome
{
    QTemporaryDir dir;
    const QByteArray previous = qgetenv("HOME");

    TempHome() { qputenv("HOME", QFile::encodeName(dir.path())); }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    ~TempHome() { qputenv("HOME", previous); }

    [[nodiscard]] QString filePath(const QString& name) const { return dir.filePath(name); }
    [[nodiscard]] QString path() const { return dir.path(); }
};
