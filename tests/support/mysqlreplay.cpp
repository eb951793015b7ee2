#include "support/mysqlreplay.h"

#include "capture/threadhandler.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>

QVariantList recordFields(const StatementRecord& record)
{
    return {record.finishedAt, record.elapsedMs,   record.sql,   record.requestKb,
            record.responseKb, record.rows,        record.error, record.sqlstate,
            record.mode,       record.errorMessage};
}

QList<QVariantList> batchFields(const QVariant& batch)
{
    QList<QVariantList> out;
    for (const StatementRecord& record : batch.value<QList<StatementRecord>>())
        out.append(recordFields(record));
    return out;
}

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

QList<QVariantList> records(const QList<Event>& events, Split split, quint32 parameter)
{
    ThreadHandler handler;
    QSignalSpy spy(&handler, &ThreadHandler::newQueries);
    feed(handler, events, split, parameter);
    QList<QVariantList> out;
    for (const QList<QVariant>& args : spy)
        out += batchFields(args.at(0));
    return out;
}

QVariantList timeless(const QVariantList& record)
{
    return record.mid(2);
}

QString describe(const QList<QVariantList>& records)
{
    QString out;
    for (const QVariantList& r : records) {
        QStringList parts;
        for (qsizetype i = 1; i < r.size(); ++i) {
            const QVariant& v = r[i];
            parts << (v.typeId() == QMetaType::QByteArray
                          ? QString::fromUtf8(v.toByteArray().left(60)).replace(u'\n', u' ')
                          : v.toString());
        }
        out += parts.join(QLatin1String(" | ")) + u'\n';
    }
    return out;
}

} // namespace MysqlReplay
