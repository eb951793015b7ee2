#include "support/mysqlreplay.h"

#include "capture/threadhandler.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>

#include <utility>

QList<StatementRecord> batchRecords(const QVariant& batch)
{
    return batch.value<QList<StatementRecord>>();
}

namespace {

QString shown(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes.left(60)).replace(u'\n', u' ');
}

// Each field with its name, in declaration order.
QList<std::pair<QLatin1StringView, QString>> namedFields(const StatementRecord& r)
{
    return {
        {QLatin1StringView("finishedAt"), r.finishedAt.toString(Qt::ISODateWithMs)},
        {QLatin1StringView("elapsedMs"), QString::number(r.elapsedMs, 'g', 17)},
        {QLatin1StringView("sql"), shown(r.sql)},
        {QLatin1StringView("requestKb"), QString::number(r.requestKb, 'g', 9)},
        {QLatin1StringView("responseKb"), QString::number(r.responseKb, 'g', 9)},
        {QLatin1StringView("rows"), QString::number(r.rows)},
        {QLatin1StringView("error"), r.error ? QStringLiteral("true") : QStringLiteral("false")},
        {QLatin1StringView("sqlstate"), r.sqlstate},
        {QLatin1StringView("mode"), r.mode},
        {QLatin1StringView("errorMessage"), shown(r.errorMessage)},
    };
}

// Whether field `index` of namedFields is equal in both records, compared by value (the texts
// above are cut and rounded).
bool sameField(int index, const StatementRecord& a, const StatementRecord& b)
{
    switch (index) {
    case 0:
        return a.finishedAt == b.finishedAt;
    case 1:
        return a.elapsedMs == b.elapsedMs;
    case 2:
        return a.sql == b.sql;
    case 3:
        return a.requestKb == b.requestKb;
    case 4:
        return a.responseKb == b.responseKb;
    case 5:
        return a.rows == b.rows;
    case 6:
        return a.error == b.error;
    case 7:
        return a.sqlstate == b.sqlstate;
    case 8:
        return a.mode == b.mode;
    case 9:
        return a.errorMessage == b.errorMessage;
    }
    return false;
}

} // namespace

QString firstDifference(const StatementRecord& actual, const StatementRecord& expected)
{
    const auto got = namedFields(actual);
    const auto want = namedFields(expected);
    for (int i = 0; i < int(got.size()); ++i) {
        if (!sameField(i, actual, expected))
            return got[i].first + QLatin1String(": ") + got[i].second + QLatin1String(", expected ")
                + want[i].second;
    }
    return {};
}

namespace QTest {
template<>
char* toString(const StatementRecord& record)
{
    QStringList parts;
    for (const auto& [name, value] : namedFields(record))
        parts << name + u'=' + value;
    return qstrdup(parts.join(u' ').toUtf8().constData());
}
} // namespace QTest

namespace MysqlReplay {

QList<Event> readStream(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = f.readAll();
    QList<Event> events;
    qsizetype pos = 0;
    while (pos + 5 <= all.size()) {
        const char tag = all[pos];
        quint32 length = 0;
        for (int i = 0; i < 4; ++i)
            length |= quint32(quint8(all[pos + 1 + i])) << (8 * i);
        pos += 5;
        if ((tag != 'C' && tag != 'S') || pos + qsizetype(length) > all.size())
            return {};
        events.append({tag == 'C', all.mid(pos, length)});
        pos += length;
    }
    return pos == all.size() ? events : QList<Event>();
}

QString fixture(const QString& name)
{
    return QStringLiteral(TESSIVO_TEST_DATA_DIR "/mysql/") + name;
}

void feed(ThreadHandler& handler, const QList<Event>& events, Split split, quint32 parameter)
{
    QRandomGenerator random(parameter);
    for (qsizetype i = 0; i < events.size(); ++i) {
        const Event& e = events[i];
        QList<QByteArray> pieces;
        switch (split) {
        case Split::Whole:
            pieces << e.bytes;
            break;
        case Split::ByteByByte:
            for (qsizetype k = 0; k < e.bytes.size(); ++k)
                pieces << e.bytes.mid(k, 1);
            break;
        case Split::AtOffset:
            if (qsizetype(parameter) > 0 && qsizetype(parameter) < e.bytes.size())
                pieces << e.bytes.left(parameter) << e.bytes.mid(parameter);
            else
                pieces << e.bytes;
            break;
        case Split::Random: {
            qsizetype pos = 0;
            while (pos < e.bytes.size()) {
                const auto n = qsizetype(random.bounded(1, 40));
                pieces << e.bytes.mid(pos, n);
                pos += n;
            }
            break;
        }
        }
        for (const QByteArray& p : pieces) {
            if (e.fromClient)
                handler.handlerClient(p);
            else
                handler.handlerMysql(p, double(i));
        }
    }
    handler.onDisconnectSession(QTime(0, 0), double(events.size()));
}

QList<StatementRecord> records(const QList<Event>& events, Split split, quint32 parameter)
{
    ThreadHandler handler;
    QSignalSpy spy(&handler, &ThreadHandler::newQueries);
    feed(handler, events, split, parameter);
    QList<StatementRecord> out;
    for (const QList<QVariant>& args : spy)
        out += batchRecords(args.at(0));
    return out;
}

StatementRecord timeless(StatementRecord record)
{
    record.finishedAt = QDateTime();
    record.elapsedMs = 0;
    return record;
}

QString difference(const QList<StatementRecord>& actual, const QList<StatementRecord>& expected)
{
    for (qsizetype i = 0; i < qMin(actual.size(), expected.size()); ++i) {
        const QString field = firstDifference(actual[i], expected[i]);
        if (!field.isEmpty())
            return QStringLiteral("record %1: ").arg(i) + field;
    }
    if (actual.size() != expected.size())
        return QStringLiteral("%1 records, expected %2").arg(actual.size()).arg(expected.size());
    return {};
}

QString describe(const QList<StatementRecord>& records)
{
    QString out;
    for (const StatementRecord& r : records) {
        char* line = QTest::toString(r);
        out += QString::fromUtf8(line) + u'\n';
        delete[] line;
    }
    return out;
}

} // namespace MysqlReplay
