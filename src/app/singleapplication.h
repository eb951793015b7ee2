#pragma once

#include <QApplication>
#include <QLockFile>

#include <memory>

// The application object of a program that runs once per user: the constructor takes a lock file
// named after the executable's path in the user's runtime directory, atomically, and keeps it
// until the object is destroyed. Only a lock that another live process holds counts as "already
// running"; a lock this process cannot take for any other reason (permissions, a missing
// directory) is warned about and the program starts.
class SingleApplication : public QApplication
{
    Q_OBJECT

public:
    SingleApplication(int& argc, char** argv);
    ~SingleApplication() override;

    // True when another instance of this executable holds the lock.
    [[nodiscard]] bool isRunning() const;

    // The lock file for an executable path: in XDG_RUNTIME_DIR, else in the temporary directory
    // with the user id in the name; never derived from the application or data directory names.
    [[nodiscard]] static QString lockFilePath(const QString& executablePath);

private:
    std::unique_ptr<QLockFile> lock;
    bool running = false;
};
