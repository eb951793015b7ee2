// The GUI-thread side of the database monitor: turning its snapshots into statistics and rows.
#include "proxy/proxyserver.h"

#include "look/displayunits.h"
#include "look/statementtext.h"
#include "look/styleengine.h"
#include "registry/mngrsessions.h"

#include <QBrush>
#include <QJsonArray>
#include <QJsonValue>
#include <QStandardItemModel>

#include <algorithm>

namespace {

// Value columns of the monitor tables: right-aligned and vertically centred.
const QVariant kNumberAlignment = QVariant::fromValue(int(Qt::AlignRight | Qt::AlignVCenter));

// Columns 0-5 of a process row in the server's order: Id, User, Host, db, Command, Time; the
// statement (Info) is element 7 and goes to column 6. State (element 6) is not shown.
constexpr int kShownProcessValues = 6;
constexpr int kInfoElement = 7;
constexpr int kUserElement = 1;
constexpr int kDbElement = 3;
constexpr int kTimeColumn = 5;

const QString kNone = QStringLiteral("None");

// More statements than connections never hold one table; a larger number is not the server's.
constexpr qint64 kMaxInUse = 1 << 20;

// The schemas the server keeps for itself.
[[nodiscard]] bool isSystemSchema(const QString& name)
{
    for (const char* schema : {"mysql", "information_schema", "performance_schema", "sys"}) {
        if (name.compare(QLatin1String(schema), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

[[nodiscard]] QString textOf(const QJsonValue& value)
{
    if (value.isNull() || value.isUndefined())
        return {};
    return value.toVariant().toString();
}

[[nodiscard]] quint64 decimalOf(const QJsonValue& value)
{
    bool ok = false;
    const quint64 n = value.toString().toULongLong(&ok, 10);
    return ok ? n : 0;
}

[[nodiscard]] QList<double> numbersOf(const QJsonValue& value)
{
    const QJsonArray array = value.toArray();
    QList<double> numbers;
    numbers.reserve(array.size());
    for (const QJsonValue& element : array)
        numbers.append(element.toDouble(0));
    return numbers;
}

// A cell of the server's values; a text (a host, a state, anything the server sends) is shown
// bounded.
[[nodiscard]] QStandardItem* cell(const QVariant& value)
{
    auto* item = new QStandardItem;
    item->setData(value.typeId() == QMetaType::QString ? QVariant(cellText(value.toString()))
                                                       : value,
                  Qt::EditRole);
    return item;
}

// A number cell drawn in the link colour; the theme may change between samples, so the colour is
// looked up again for every row.
[[nodiscard]] QStandardItem* linkNumberCell(const QVariant& value)
{
    QStandardItem* item = cell(value);
    item->setData(kNumberAlignment, Qt::TextAlignmentRole);
    item->setData(QBrush(StyleEngine::linkColor()), Qt::ForegroundRole);
    return item;
}

[[nodiscard]] QStandardItem* numberCell(const QVariant& value)
{
    QStandardItem* item = cell(value);
    item->setData(kNumberAlignment, Qt::TextAlignmentRole);
    return item;
}

} // namespace

void ProxyServer::applyMonitorSnapshot(quint64 generation, QJsonObject snapshot)
{
    // Of an earlier start, of a start already stopped, or arriving after the stop.
    if (!running || generation != monitorGeneration->load())
        return;
    const bool available = snapshot.value(QLatin1String("available")).toBool(false);
    emit databaseStateChanged(available, snapshot.value(QLatin1String("error")).toString());
    const QString version = snapshot.value(QLatin1String("version")).toString();

    if (profile.isPostgres()) {
        // The window fills the PostgreSQL tables itself; it gets the proxy's own rates with them.
        QJsonArray flow;
        for (const double rate : std::as_const(activityRates))
            flow.append(rate);
        snapshot.insert(QStringLiteral("flow"), flow);
        emit postgresStatistics(snapshot);
        return;
    }

    QStandardItemModel* const commandsModel = sessions->monitorCommandsModel;
    QStandardItemModel* const processesModel = sessions->monitorProcessesModel;
    commandsModel->setRowCount(0);
    processesModel->setRowCount(0);
    if (!available) {
        // The TOP tables and their totals keep what earlier samples counted.
        emit updateStatSignal(kNone, {}, {}, {}, version.isEmpty() ? kNone : version);
        return;
    }

    const QJsonArray commands = snapshot.value(QLatin1String("commands")).toArray();
    for (const QJsonValue& entry : commands) {
        const QJsonObject command = entry.toObject();
        commandsModel->appendRow(
            {cell(command.value(QLatin1String("name")).toString()),
             linkNumberCell(QVariant::fromValue(decimalOf(command.value(QLatin1String("count"))))),
             numberCell(command.value(QLatin1String("hour")).toDouble(0)),
             numberCell(command.value(QLatin1String("second")).toDouble(0)),
             cell(command.value(QLatin1String("share")).toInt(0))});
    }

    // The TOPs count every statement and open table of the sample first and are written once.
    sessions->holdMonitorTops(true);
    const QJsonArray processes = snapshot.value(QLatin1String("processes")).toArray();
    for (const QJsonValue& entry : processes) {
        const QJsonArray process = entry.toArray();
        const QString info = textOf(process.at(kInfoElement));
        // Every statement running on the server counts once per sample, with its process's
        // database and user.
        if (!info.isEmpty())
            sessions->addTopQueryDb(info, textOf(process.at(kDbElement)),
                                    textOf(process.at(kUserElement)));
        QList<QStandardItem*> row;
        row.reserve(kShownProcessValues + 1);
        for (int c = 0; c < kShownProcessValues; ++c) {
            const QVariant value = process.at(c).toVariant();
            row.append(c == kTimeColumn ? linkNumberCell(value) : cell(value));
        }
        row.append(cell(sessions->highlighted(info)));
        processesModel->appendRow(row);
    }

    // Every open table is listed; its count grows by the statements using it at the sample
    // (In_use), and its database's by the same. Counting each open table once per sample gave
    // every table the same count, the server's own tables first. Tables of the server's own
    // schemas go in after the others, so that among equal counts the user's tables lead.
    const QJsonArray tables = snapshot.value(QLatin1String("tables")).toArray();
    for (const bool system : {false, true}) {
        for (const QJsonValue& entry : tables) {
            const QJsonArray table = entry.toArray();
            const QString database = textOf(table.at(0));
            if (isSystemSchema(database) != system)
                continue;
            const qint64 inUse = std::clamp<qint64>(table.at(2).toInteger(0), 0, kMaxInUse);
            sessions->addTop(database, sessions->monitorDatabasesModel, inUse);
            sessions->monitorDatabasesTotal += inUse;
            sessions->addTop(textOf(table.at(1)), sessions->monitorTablesModel, inUse);
            sessions->monitorTablesTotal += inUse;
        }
    }
    sessions->holdMonitorTops(false);

    // One uptime format for both engines: "1d 02:03:04".
    emit updateStatSignal(uptimeText(decimalOf(snapshot.value(QLatin1String("uptimeSeconds")))),
                          numbersOf(snapshot.value(QLatin1String("params"))), activityRates,
                          numbersOf(snapshot.value(QLatin1String("graphs"))), version);
}
