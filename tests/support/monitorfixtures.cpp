#include "support/monitorfixtures.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <optional>
#include <type_traits>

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

// The array's numbers one after the other; past its end, and for a value that is not a number,
// 0.
class JsonNumbers
{
public:
    explicit JsonNumbers(const QJsonValue& value) : numbers(value.toArray()) { }
    double next() { return numbers.at(position++).toDouble(0); }

private:
    QJsonArray numbers;
    qsizetype position = 0;
};

// Each element of the array under `key`, as `read` makes it into a record.
template<typename Read>
auto listOf(const QJsonObject& json, const char* key, Read read)
{
    QList<std::invoke_result_t<Read, const QJsonValue&>> records;
    for (const QJsonValue& entry : json.value(QLatin1String(key)).toArray())
        records.append(read(entry));
    return records;
}

// A row written as a JSON array, its cells read one after the other; a row cut short reads as
// empty texts and zeros from there on. A record built from one in braces reads its fields in
// order: the elements of a braced list are evaluated from left to right.
class JsonRow
{
public:
    explicit JsonRow(const QJsonValue& row) : cells(row.toArray()) { }

    qint64 integer() { return next().toInteger(0); }
    QString text() { return textOf(next()); }
    std::optional<QString> optionalText() { return optionalTextOf(next()); }
    std::optional<double> optionalNumber()
    {
        const QJsonValue cell = next();
        return cell.isDouble() ? std::optional<double>(cell.toDouble()) : std::nullopt;
    }

private:
    QJsonValue next() { return cells.at(position++); }

    QJsonArray cells;
    qsizetype position = 0;
};

MysqlMonitorBody mysqlBodyOf(const QJsonObject& json)
{
    MysqlMonitorBody body;
    body.uptimeSeconds = decimalOf<quint64>(json.value(QLatin1String("uptimeSeconds")));
    // [all statements, SELECT, UPDATE, INSERT, DELETE, other]
    JsonNumbers rates(json.value(QLatin1String("params")));
    body.rates
        = {rates.next(), rates.next(), rates.next(), rates.next(), rates.next(), rates.next()};
    // [statements/s, connected threads, KiB sent/s, KiB received/s]
    JsonNumbers gauges(json.value(QLatin1String("graphs")));
    body.gauges = {gauges.next(), gauges.next(), gauges.next(), gauges.next()};
    body.commands = listOf(json, "commands", [](const QJsonValue& entry) {
        const QJsonObject command = entry.toObject();
        return MonitorCommand {
            command.value(QLatin1String("name")).toString(),
            decimalOf<quint64>(command.value(QLatin1String("count"))),
            command.value(QLatin1String("hour")).toDouble(0),
            command.value(QLatin1String("second")).toDouble(0),
            command.value(QLatin1String("share")).toInteger(0),
        };
    });
    // [Id, User, Host, db, Command, Time, State, Info]
    body.processes = listOf(json, "processes", [](const QJsonValue& entry) {
        JsonRow p(entry);
        return MysqlProcess {p.integer(), p.text(),    p.text(), p.text(),
                             p.text(),    p.integer(), p.text(), p.text()};
    });
    // [database, table, In_use]
    body.tables = listOf(json, "tables", [](const QJsonValue& entry) {
        JsonRow t(entry);
        return MysqlOpenTable {t.text(), t.text(), t.integer()};
    });
    return body;
}

PgMonitorBody pgBodyOf(const QJsonObject& json)
{
    PgMonitorBody body;
    body.uptimeSeconds = json.value(QLatin1String("uptimeSeconds")).toDouble(0);
    body.databases = listOf(json, "databases", [](const QJsonValue& entry) {
        const QJsonObject database = entry.toObject();
        return PgDatabase {
            database.value(QLatin1String("name")).toString(),
            decimalOf<qint64>(database.value(QLatin1String("transactions"))),
            database.value(QLatin1String("connections")).toInteger(0),
        };
    });
    body.connections = json.value(QLatin1String("connections")).toInteger(0);
    body.intervalSeconds = json.value(QLatin1String("intervalSeconds")).toDouble(0);
    body.rateAvailable = json.value(QLatin1String("rateAvailable")).toBool(false);
    body.transactionsPerSecond = json.value(QLatin1String("transactionsPerSecond")).toDouble(0);
    // [pid, user, client address, database, state, seconds active or null, statement or null]
    body.processes = listOf(json, "processes", [](const QJsonValue& entry) {
        JsonRow p(entry);
        return PgProcess {p.integer(),      p.optionalText(),   p.text(),        p.text(),
                          p.optionalText(), p.optionalNumber(), p.optionalText()};
    });
    body.processError = json.value(QLatin1String("processError")).toString();
    body.tables = listOf(json, "tables", [](const QJsonValue& entry) {
        const QJsonObject table = entry.toObject();
        return PgTable {table.value(QLatin1String("name")).toString(),
                        decimalOf<qint64>(table.value(QLatin1String("changed")))};
    });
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
    return snapshot;
}

QJsonObject monitorFixtureJson(const QString& name)
{
    QFile file(QStringLiteral(TESSIVO_TEST_DATA_DIR "/monitor/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}
