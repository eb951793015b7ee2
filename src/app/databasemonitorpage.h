#pragma once

#include "sessions/monitorsnapshot.h"
#include "settings/settings.h"

#include <QObject>
#include <QString>

#include <array>

#include "services/appservices.h"

class GraphStatistics;
class languageEngine;
class PlotterMoved;
class QLabel;
class QStandardItemModel;
class QTableView;
class TableButtonDelegate;
class Ui_MainWindow;

// The moving parts of the main window's database monitor tab, built by the window's form: uptime,
// average rate and version labels, four cards, the activity graph (created here, inside frame_2)
// and the monitor tables with their value bars, fed by the proxy's statistics signals. The window
// tells it whether profiling is on, which engine the current profile is and the placeholder text
// before each use; it shows the MySQL/MariaDB or the PostgreSQL layout after the engine.
//
// The monitor tables' rows belong to the session registry (services.mngr), which the proxy has
// written (MonitorTables) before a snapshot reaches the page; the page sets their headers and
// the scales of their value bars. Without a registry the page uses the views' own models, or
// models of its own when a view has none.
class DatabaseMonitorPage : public QObject
{
    Q_OBJECT

public:
    // The services' language engine is required: every caption comes from its "statistics_view"
    // group; the registry may be null. ui, the window's form, must outlive every call into the
    // page.
    DatabaseMonitorPage(Ui_MainWindow* ui, const AppServices& services, QObject* parent = nullptr);

    // What the window knows: whether profiling is on, the current profile's engine (PostgreSQL or
    // one of the MySQL family) and the placeholder for a missing value.
    void setContext(bool capturing, Engine dbType, const QString& noDataText);
    void configurePostgresMonitor();

    // One monitor snapshot, while profiling is on: the uptime, average and version labels, the
    // cards and the activity graph, in the layout of the snapshot's engine. A PostgreSQL one is
    // shown only while the current profile is PostgreSQL.
    void monitorStatisticsUpdate(const MonitorSnapshot& statistics);
    // Forgets the previous server's samples: the activity graph and the four cards start empty.
    void clearGraphs();

    [[nodiscard]] QStandardItemModel* processesModel();
    [[nodiscard]] QStandardItemModel* tablesModel();
    [[nodiscard]] QStandardItemModel* databasesModel();
    // The tab's activity graph, made by the page inside frame_2.
    [[nodiscard]] PlotterMoved* activityGraph() const { return graph; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A wrapped label as high as its lines at its width.
    static void fitHeight(QLabel* label);
    [[nodiscard]] bool postgres() const { return dbType == Engine::PostgreSQL; }
    [[nodiscard]] QString text(const char* key) const;
    [[nodiscard]] QStandardItemModel* modelOf(QTableView* view, QStandardItemModel* registry,
                                              int columns);
    void showVersion(const QString& version, bool stripPostgresPrefix);
    void showMysql(const MonitorSnapshot& statistics, const MysqlMonitorBody& body);
    void showPostgres(const MonitorSnapshot& statistics, const PgMonitorBody& body);
    // The value bars of the TOP statements, tables and databases columns drawn to these scales.
    void setBarScales(double queries, double tables, double databases);
    // The connections, statements, upload and download cards.
    [[nodiscard]] std::array<GraphStatistics*, 4> cards() const;

    Ui_MainWindow* ui;
    languageEngine* lang = nullptr;
    MngrSessions* registry = nullptr;
    bool capturing = false;
    Engine dbType = Engine::MySQL;
    QString noDataText = QStringLiteral("None");
    PlotterMoved* graph = nullptr;
    // The value bars of the TOP statements, tables and databases columns; a bar alone does not
    // say how much it stands for, so each carries its number for both engines.
    TableButtonDelegate* queriesBars = nullptr;
    TableButtonDelegate* tablesBars = nullptr;
    TableButtonDelegate* databasesBars = nullptr;
};

// The PostgreSQL uptime text "Nd hh:mm:ss" from a snapshot's seconds; NaN and negative values
// count as 0 and values beyond 64 bits are clamped before the integer conversion.
[[nodiscard]] QString postgresUptimeText(double seconds);
