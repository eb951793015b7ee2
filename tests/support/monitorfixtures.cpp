#include "support/monitorfixtures.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace {

// Counts are decimal text: JSON numbers stop being exact at 2^53.
template<typename Integer>
Integer decimalOf(const QJsonValue& value)
{
    bool ok = false;
    if constexpr (std::is_signed_v<Integer>) {
        const qint64 n = value.toString().toLongLong(&ok, 10);
        return ok ? n : 0;
    } else {
        const quint64 n = value.toString().toULongLong(&ok, 10);
        return ok ? n : 0;
    }
}

QString textOf(const QJsonValue& value)
{
    if (value.isNull() || value.isUndefined())
        return {};
    return value.toVariant().toString();
}

// JSON null is none; a missing value (a row cut short) is empty text.
std::optional<QString> optionalTextOf(const QJsonValue& value)
{
    return value.isNull() ? std::nullopt : std::optional<QString>(textOf(value));
}

QList<double> numbersOf(const QJsonValue& value)
{
    QList<double> numbers;
    for (const QJsonValue& element : value.toArray())
        numbers.append(element.toDouble(0));
    return numbers;
}

MysqlMonitorBody mysqlBodyOf(const QJsonObject& json)
{
    MysqlMonitorBody body;
    body.uptimeSeconds = decimalOf<quint64>(json.value(QLatin1String("uptimeSeconds")));
    body.params = numbersOf(json.value(QLatin1String("params")));
    body.graphs = numbersOf(json.value(QLatin1String("graphs")));
    for (const QJsonValue& entry : json.value(QLatin1String("commands")).toArray()) {
        const QJsonObject command = entry.toObject();
        body.commands.append(MonitorCommand {
            command.value(QLatin1String("name")).toString(),
            decimalOf<quint64>(command.value(QLatin1String("count"))),
            command.value(QLatin1String("hour")).toDouble(0),
            command.value(QLatin1String("second")).toDouble(0),
            command.value(QLatin1String("share")).toInteger(0),
        });
    }
    // [Id, User, Host, db, Command, Time, State, Info]
    for (const QJsonValue& entry : json.value(QLatin1String("processes")).toArray()) {
        const QJsonArray process = entry.toArray();
        body.processes.append(MysqlProcess {
            process.at(0).toInteger(0),
            textOf(process.at(1)),
            textOf(process.at(2)),
            textOf(process.at(3)),
            textOf(process.at(4)),
            process.at(5).toInteger(0),
            textOf(process.at(6)),
            textOf(process.at(7)),
        });
    }
    // [database, table, In_use]
    for (const QJsonValue& entry : json.value(QLatin1String("tables")).toArray()) {
        const QJsonArray table = entry.toArray();
        body.tables.append(
            MysqlOpenTable {textOf(table.at(0)), textOf(table.at(1)), table.at(2).toInteger(0)});
    }
    return body;
}

PgMonitorBody pgBodyOf(const QJsonObject& json)
{
    PgMonitorBody body;
    body.uptimeSeconds = json.value(QLatin1String("uptimeSeconds")).toDouble(0);
    for (const QJsonValue& entry : json.value(QLatin1String("databases")).toArray()) {
        const QJsonObject database = entry.toObject();
        body.databases.append(PgDatabase {
            database.value(QLatin1String("name")).toString(),
            decimalOf<qint64>(database.value(QLatin1String("transactions"))),
            database.value(QLatin1String("connections")).toInteger(0),
        });
    }
    body.connections = json.value(QLatin1String("connections")).toInteger(0);
    body.intervalSeconds = json.value(QLatin1String("intervalSeconds")).toDouble(0);
    body.rateAvailable = json.value(QLatin1String("rateAvailable")).toBool(false);
    body.transactionsPerSecond = json.value(QLatin1String("transactionsPerSecond")).toDouble(0);
    // [pid, user, client address, database, state, seconds active or null, statement or null];
    // a row cut short leaves the rest empty.
    for (const QJsonValue& entry : json.value(QLatin1String("processes")).toArray()) {
        const QJsonArray process = entry.toArray();
        const QJsonValue seconds = process.at(5);
        const QJsonValue query = process.at(6);
        body.processes.append(PgProcess {
            process.at(0).toInteger(0),
            optionalTextOf(process.at(1)),
            textOf(process.at(2)),
            textOf(process.at(3)),
            optionalTextOf(process.at(4)),
            seconds.isDouble() ? std::optional<double>(seconds.toDouble()) : std::nullopt,
            optionalTextOf(query),
        });
    }
    body.processError = json.value(QLatin1String("processError")).toString();
    for (const QJsonValue& entry : json.value(QLatin1String("tables")).toArray()) {
        const QJsonObject table = entry.toObject();
        body.tables.append(PgTable {table.value(QLatin1String("name")).toString(),
                                    decimalOf<qint64>(table.value(QLatin1String("changed")))});
    }
    body.tableError = json.value(QLatin1String("tableError")).toString();
    return body;
}

} // namespace

MonitorSnapshot monitorSnapshotFromJson(const QJsonObject& json)
{
    MonitorSnapshot snapshot;
    snapshot.version = json.value(QLatin1String("version")).toString();
    snapshot.opened = json.value(QLatin1String("opened")).toBool(false);
    snapshot.connectionId = json.value(QLatin1String("connectionId")).toString();
    snapshot.error = json.value(QLatin1String("error")).toString();
    snapshot.available = json.value(QLatin1String("available")).toBool(false);
    snapshot.disabled = json.value(QLatin1String("disabled")).toBool(false);
    if (json.value(QLatin1String("kind")).toString() == QLatin1String("postgres"))
        snapshot.body = pgBodyOf(json);
    else
        snapshot.body = mysqlBodyOf(json);
    snapshot.flow = numbersOf(json.value(QLatin1String("flow")));
    return snapshot;
}

QJsonObject monitorFixtureJson(const QString& name)
{
    QFile file(QStringLiteral(TESSIVO_TEST_DATA_DIR "/monitor/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}
