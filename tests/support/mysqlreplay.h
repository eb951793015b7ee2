#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include "capture/statementrecord.h"

class ThreadHandler;

// A statement record as a list of its fields (finish time, elapsed ms, SQL bytes, request KiB,
// response KiB, rows, error, SQLSTATE, capture mode, error message), so replays compare field by
// field.
QVariantList recordFields(const StatementRecord& record);
// The records of one newQueries batch (a signal argument), as field lists.
QList<QVariantList> batchFields(const QVariant& batch);

// Recorded MySQL/MariaDB streams (tests/data/mysql) fed to the protocol analyser without sockets.
namespace MysqlReplay {

struct Event
{
    bool fromClient = false;
    QByteArray bytes;
};

// Reads a recorded stream; an empty list when the file is missing or damaged.
QList<Event> readStream(const QString& path);
// The path of a fixture in tests/data/mysql.
QString fixture(const QString& name);

enum class Split { Whole, ByteByByte, AtOffset, Random };

// Feeds every event to `handler` in order: whole; byte by byte; cut in two at `parameter` (each
// event longer than it); or cut at random points from the seed `parameter`. Server chunks get the
// event's index as their request-clock reading. Ends with onDisconnectSession.
void feed(ThreadHandler& handler, const QList<Event>& events, Split split, quint32 parameter = 0);

// Replays and returns every record handed on, in order.
QList<QVariantList> records(const QList<Event>& events, Split split, quint32 parameter = 0);

// A record without its times (elements 0 and 1), for comparing replays.
QVariantList timeless(const QVariantList& record);

// One line per record for failure messages.
QString describe(const QList<QVariantList>& records);

} // namespace MysqlReplay
