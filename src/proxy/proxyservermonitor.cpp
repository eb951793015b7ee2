// The GUI-thread side of the database monitor: turning its snapshots into statistics and rows.
#include "proxy/proxyserver.h"

#include "look/displayunits.h"
#include "look/statementtext.h"
#include "look/styleengine.h"
#include "registry/mngrsessions.h"

#include <QBrush>
#include <QStandardItemModel>

#include <algorithm>

namespace {

// Value columns of the monitor tables: right-aligned and vertically centred.
const QVariant kNumberAlignment = QVariant::fromValue(int(Qt::AlignRight | Qt::AlignVCenter));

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

void ProxyServer::applyMonitorSnapshot(quint64 generation, MonitorSnapshot snapshot)
{
    // Of an earlier start, of a start already stopped, or arriving after the stop.
    if (!running || generation != monitorGeneration->load())
        return;
    const bool available = snapshot.available;
    emit databaseStateChanged(available, snapshot.error);
    const QString version = snapshot.version;

    if (profile.isPostgres()) {
        // The window fills the PostgreSQL tables itself; it gets the proxy's own rates with them.
        snapshot.flow = activityRates;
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

    // A snapshot of the other engine carries no MySQL rows; its numbers read as 0.
    static const MysqlMonitorBody kNoBody;
    const auto* found = std::get_if<MysqlMonitorBody>(&snapshot.body);
    const MysqlMonitorBody& body = found ? *found : kNoBody;

    for (const MonitorCommand& command : body.commands) {
        commandsModel->appendRow(
            {cell(command.name), linkNumberCell(QVariant::fromValue(command.count)),
             numberCell(command.hour), numberCell(command.second), cell(int(command.share))});
    }

    // The TOPs count every statement and open table of the sample first and are written once.
    sessions->holdMonitorTops(true);
    for (const MysqlProcess& process : body.processes) {
        // Every statement running on the server counts once per sample, with its process's
        // database and user.
        if (!process.info.isEmpty())
            sessions->addTopQueryDb(process.info, process.db, process.user);
        processesModel->appendRow({cell(process.id), cell(process.user), cell(process.host),
                                   cell(process.db), cell(process.command),
                                   linkNumberCell(process.time),
                                   cell(sessions->highlighted(process.info))});
    }

    // Every open table is listed; its count grows by the statements using it at the sample
    // (In_use), and its database's by the same. Counting each open table once per sample gave
    // every table the same count, the server's own tables first. Tables of the server's own
    // schemas go in after the others, so that among equal counts the user's tables lead.
    for (const bool system : {false, true}) {
        for (const MysqlOpenTable& table : body.tables) {
            if (isSystemSchema(table.database) != system)
                continue;
            const qint64 inUse = std::clamp<qint64>(table.inUse, 0, kMaxInUse);
            sessions->addTop(table.database, sessions->monitorDatabasesModel, inUse);
            sessions->monitorDatabasesTotal += inUse;
            sessions->addTop(table.table, sessions->monitorTablesModel, inUse);
            sessions->monitorTablesTotal += inUse;
        }
    }
    sessions->holdMonitorTops(false);

    // One uptime format for both engines: "1d 02:03:04".
    emit updateStatSignal(uptimeText(body.uptimeSeconds), body.params, activityRates, body.graphs,
                          version);
}
