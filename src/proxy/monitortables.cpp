#include "proxy/monitortables.h"

#include "look/sortfilterproxymodel.h"
#include "look/statementtext.h"
#include "look/styleengine.h"
#include "registry/mngrsessions.h"
#include "settings/languageengine.h"

#include <QBrush>
#include <QStandardItemModel>

#include <algorithm>
#include <optional>

namespace {

// Value columns of the MySQL/MariaDB tables: right-aligned and vertically centred.
const QVariant kNumberAlignment = QVariant::fromValue(int(Qt::AlignRight | Qt::AlignVCenter));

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

// A value the server hid (SQL NULL) stays a null cell, apart from an empty text.
[[nodiscard]] QStandardItem* nullableCell(const std::optional<QString>& value)
{
    return cell(value ? QVariant(*value) : QVariant::fromValue(nullptr));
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

// Ranked rows [rank, name, count] in the snapshot's order.
template<typename Entry>
void fillRanked(QStandardItemModel* model, const QList<Entry>& entries, qint64 Entry::*count)
{
    int rank = 0;
    for (const Entry& entry : entries)
        model->appendRow({cell(++rank), cell(entry.name), cell(entry.*count)});
}

} // namespace

QStandardItem* MonitorTables::statementCell(const QString& statement) const
{
    // Highlighted HTML to show, the plain line it shows to sort by.
    auto* item = new QStandardItem;
    item->setData(registry->highlighted(statement), Qt::EditRole);
    item->setData(cellText(QStringView(statement).trimmed()),
                  PlainTextSortProxyModel::kPlainTextRole);
    return item;
}

MonitorTables::MonitorTables(MngrSessions* registry, const languageEngine* language)
    : registry(registry), language(language)
{ }

void MonitorTables::apply(const MonitorSnapshot& snapshot)
{
    if (const auto* pg = std::get_if<PgMonitorBody>(&snapshot.body))
        applyPostgres(snapshot.available, *pg);
    else if (const auto* mysql = std::get_if<MysqlMonitorBody>(&snapshot.body))
        applyMysql(snapshot.available, *mysql);
}

void MonitorTables::clear()
{
    for (QStandardItemModel* model :
         {registry->monitorQueriesModel(), registry->monitorTablesModel(),
          registry->monitorDatabasesModel(), registry->monitorCommandsModel()}) {
        if (model)
            model->setRowCount(0);
    }
}

void MonitorTables::applyMysql(bool available, const MysqlMonitorBody& body)
{
    QStandardItemModel* const commandsModel = registry->monitorCommandsModel();
    QStandardItemModel* const processesModel = registry->monitorProcessesModel();
    commandsModel->setRowCount(0);
    processesModel->setRowCount(0);
    // The TOP tables and their totals keep what earlier samples counted.
    if (!available)
        return;

    for (const MonitorCommand& command : body.commands) {
        commandsModel->appendRow(
            {cell(command.name), linkNumberCell(QVariant::fromValue(command.count)),
             numberCell(command.hour), numberCell(command.second), cell(int(command.share))});
    }

    // The TOPs count every statement and open table of the sample first and are written once.
    registry->holdMonitorTops(true);
    for (const MysqlProcess& process : body.processes) {
        // Every statement running on the server counts once per sample, with its process's
        // database and user.
        if (!process.info.isEmpty())
            registry->addTopQueryDb(process.info, process.db, process.user);
        processesModel->appendRow({cell(process.id), cell(process.user), cell(process.host),
                                   cell(process.db), cell(process.command),
                                   linkNumberCell(process.time), statementCell(process.info)});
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
            registry->addTop(table.database, registry->monitorDatabasesModel(), inUse);
            registry->addTop(table.table, registry->monitorTablesModel(), inUse);
            registry->addMonitorTotals(inUse, inUse);
        }
    }
    registry->holdMonitorTops(false);
}

void MonitorTables::applyPostgres(bool available, const PgMonitorBody& body)
{
    QStandardItemModel* const processes = registry->monitorProcessesModel();
    QStandardItemModel* const tables = registry->monitorTablesModel();
    QStandardItemModel* const databases = registry->monitorDatabasesModel();
    processes->setRowCount(0);
    tables->setRowCount(0);
    databases->setRowCount(0);
    if (!available)
        return;

    // Rows [pid, user, client address, database, state, seconds active, statement].
    for (const PgProcess& process : body.processes) {
        // The monitoring user may not see other users' statements: the server sends null.
        const QString s = process.query ? *process.query
                                        : language->statistics(QStringLiteral("pg_restricted"));
        // A bounded line, and the start of the statement as its tooltip.
        QStandardItem* statement = statementCell(s);
        statement->setData(toTooltipStr(s), Qt::ToolTipRole);
        processes->appendRow({cell(process.pid), nullableCell(process.user),
                              cell(process.clientAddress), cell(process.database),
                              nullableCell(process.state),
                              cell(process.activeSeconds ? QVariant(*process.activeSeconds)
                                                         : QVariant::fromValue(nullptr)),
                              statement});
    }

    fillRanked(tables, body.tables, &PgTable::changed);
    fillRanked(databases, body.databases, &PgDatabase::transactions);
}
