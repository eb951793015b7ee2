// What the capture benchmarks share: a MySQL analyser wired to its session collector as the relay
// wires them, and the process's resident size as the system reports it.
#pragma once

#include "capture/session.h"
#include "capture/threadhandler.h"

#include <QByteArray>
#include <QFile>
#include <QObject>

namespace capturebench {

// The relay's queued connections from its analyser to the collector, direct here: one thread.
// The collector's slots are its own (private), reached by name as the relay's signals reach them.
inline void wireCollector(ThreadHandler& handler, Session* session)
{
    QObject::connect(&handler, SIGNAL(startSession(QDateTime, QString, QString, bool)), session,
                     SLOT(onStartSession(QDateTime, QString, QString, bool)));
    QObject::connect(&handler, SIGNAL(newQueries(QList<StatementRecord>)), session,
                     SLOT(onNewQueries(QList<StatementRecord>)));
    QObject::connect(&handler, SIGNAL(loginCharset(QByteArray)), session,
                     SLOT(onLoginCharset(QByteArray)));
    QObject::connect(&handler, SIGNAL(newDbName(QString)), session, SLOT(onNewDbName(QString)));
    QObject::connect(&handler, SIGNAL(disconnectDb(QTime)), session, SLOT(disconnectDB(QTime)));
}

// A "Key:   N kB" line of /proc/self/status, in KiB; 0 when it cannot be read.
inline qint64 statusKb(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefix(key);
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

inline qint64 residentBytes()
{
    return statusKb("VmRSS:") * 1024;
}

inline qint64 peakBytes()
{
    return statusKb("VmHWM:") * 1024;
}

// Resets the peak resident size (VmHWM) to the current one.
inline void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

} // namespace capturebench
