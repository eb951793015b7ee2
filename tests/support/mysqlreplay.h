#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTest>
#include <QVariant>

#include "capture/statementrecord.h"

class ThreadHandler;

// The records of one newQueries batch (a signal argument).
QList<StatementRecord> batchRecords(const QVariant& batch);

// The first field in which `actual` differs from `expected`, as "rows: 2, expected 3"; empty
// when every field is equal.
QString firstDifference(const StatementRecord& actual, const StatementRecord& expected);

namespace QTest {
// Every field by name, for failure messages (the statement and the error text cut at 60 bytes).
template<>
char* toString(const StatementRecord& record);
} // namespace QTest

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
QList<StatementRecord> records(const QList<Event>& events, Split split, quint32 parameter = 0);

// A record without its times (finish time and elapsed time), for comparing replays.
StatementRecord timeless(StatementRecord record);

// Where two replays' records differ: the first record whose fields differ, naming the field, or
// the counts when one replay has more records; empty when they agree.
QString difference(const QList<StatementRecord>& actual, const QList<StatementRecord>& expected);

// One line per record for failure messages.
QString describe(const QList<StatementRecord>& records);

} // namespace MysqlReplay
