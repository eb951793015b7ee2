#pragma once

#include "unprivileged.h"

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <unistd.h>

// Another local account, as a test of what such an account may do to servers of ours sees it.
// When the tests run as root the programs run as nobody, who may enter no folder of ours and read
// no file of ours; any other user runs them as itself, which still tells whether a server lets in
// a client without the password. Either way a program gets a clean environment (none of the test
// servers' variables, no option files of ours) and never reads a password from the terminal.
namespace Stranger {

// What Debian 12 gives a user who is not root: no /usr/sbin, where the servers' programs are.
constexpr char kUserPath[] = "/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games";
// A login over loopback or a file read, on a busy machine.
constexpr int kRunMs = 60000;

struct Run
{
    bool ran = false; // the program started and ended by itself
    int exitCode = -1;
    QString output; // standard and error output together
};

// True when the programs run as an account other than the tests' own.
[[nodiscard]] inline bool isAnotherAccount()
{
    return ::geteuid() == 0;
}

// Runs `program` (looked up on a normal user's PATH) with `arguments` as the other account, with
// `environment` (KEY=VALUE) added to a clean one, from the root folder.
[[nodiscard]] inline Run run(const QString& program, const QStringList& arguments,
                             const QStringList& environment = {})
{
    Run result;
    const QString path = QStandardPaths::findExecutable(
        program, QString::fromLatin1(kUserPath).split(QLatin1Char(':')));
    if (path.isEmpty()) {
        result.output = program + QStringLiteral(" is not installed");
        return result;
    }
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QString::fromLatin1(kUserPath));
    env.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    for (const QString& pair : environment)
        env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QStringLiteral("/"));
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    if (isAnotherAccount()) {
        const QString nobody = QString::number(Unprivileged::kNobody);
        process.start(QStringLiteral("/usr/bin/setpriv"),
                      QStringList {QStringLiteral("--reuid=") + nobody,
                                   QStringLiteral("--regid=") + nobody,
                                   QStringLiteral("--clear-groups"), QStringLiteral("--"), path}
                          + arguments);
    } else {
        process.start(path, arguments);
    }
    if (!process.waitForFinished(kRunMs)) {
        process.kill();
        process.waitForFinished();
        result.output = program + QStringLiteral(" did not end: ") + process.errorString();
        return result;
    }
    result.ran = process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.output = QString::fromLocal8Bit(process.readAll());
    return result;
}

// A MariaDB login as `user` with `password` (none when empty, given through the environment as a
// user would, never on the command line) at `where`: a port on 127.0.0.1, or a socket's path.
// Exit code 0 when the server let the client in.
[[nodiscard]] inline Run mariadbLogin(const QString& where, const QString& user,
                                      const QString& password)
{
    const bool socket = where.startsWith(QLatin1Char('/'));
    QStringList args {QStringLiteral("--no-defaults"), QStringLiteral("--skip-ssl"),
                      QStringLiteral("--connect-timeout=20")};
    if (socket)
        args << QStringLiteral("--socket=") + where;
    else
        args << QStringLiteral("-h127.0.0.1") << QStringLiteral("-P") + where;
    args << QStringLiteral("-u") + user << QStringLiteral("-e")
         << QStringLiteral("SELECT CURRENT_USER()");
    QStringList env;
    if (!password.isEmpty())
        env << QStringLiteral("MYSQL_PWD=") + password;
    return run(QStringLiteral("mariadb"), args, env);
}

// A PostgreSQL login as `user` with `password` (none when empty) to `database` at `host` (127.0.0.1
// or a socket's folder) and `port`. Exit code 0 when the server let the client in.
[[nodiscard]] inline Run postgresLogin(const QString& host, const QString& port,
                                       const QString& user, const QString& password,
                                       const QString& database = QStringLiteral("postgres"))
{
    QStringList env {QStringLiteral("PGSSLMODE=disable"), QStringLiteral("PGCONNECT_TIMEOUT=20"),
                     QStringLiteral("PGPASSFILE=/dev/null")};
    if (!password.isEmpty())
        env << QStringLiteral("PGPASSWORD=") + password;
    return run(QStringLiteral("psql"),
               {QStringLiteral("-X"), QStringLiteral("-w"), QStringLiteral("-h"), host,
                QStringLiteral("-p"), port, QStringLiteral("-U"), user, QStringLiteral("-d"),
                database, QStringLiteral("-c"), QStringLiteral("SELECT current_user")},
               env);
}

} // namespace Stranger
