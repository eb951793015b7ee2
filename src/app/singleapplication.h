#pragma once

#include <QApplication>
#include <QLockFile>

#include <memory>

// The application object of a program that runs once per user: the constructor takes a lock file
// named after the executable's path, atomically, and keeps it until the object is destroyed.
//
// The lock lives only in a folder that this user alone can write: $XDG_RUNTIME_DIR when it is
// ours with mode 0700, else a folder of our own below the user's cache folder, created 0700 and
// checked (owner, mode, not a symbolic link) before it is used. A folder that fails the check is
// refused with a message and never written to, so another local user can neither fake a running
// instance nor read which programs this user runs. A lock left by a process that no longer runs
// is taken over. Only a lock that a live process holds counts as "already running"; a lock that
// cannot be taken for any other reason is reported and the program starts without the check.
class SingleApplication : public QApplication
{
    Q_OBJECT

public:
    SingleApplication(int& argc, char** argv);
    ~SingleApplication() override;

    // True when another instance of this executable holds the lock.
    [[nodiscard]] bool isRunning() const;
    // The process id of the instance that holds the lock; 0 when unknown or none.
    [[nodiscard]] qint64 runningPid() const { return runningProcess; }

    // The lock file for an executable path, in the first private folder that passes the checks;
    // empty when none does, with the reason in *problem. Never derived from the application or
    // data directory names, so every data directory shares one instance.
    [[nodiscard]] static QString lockFilePath(const QString& executablePath,
                                              QString* problem = nullptr);

private:
    std::unique_ptr<QLockFile> lock;
    bool running = false;
    qint64 runningProcess = 0;
};
