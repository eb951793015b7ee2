#pragma once

#include "settings/settings.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

#include "services/appservices.h"

class GraphStatistics;
class languageEngine;
class PlotterMoved;
class QFrame;
class QLabel;
class QStandardItemModel;
class QTabWidget;
class QTableView;
class TableButtonDelegate;
class Ui_MainWindow;

// The moving parts of the main window's database monitor tab, built by the window's form: uptime,
// average rate and version labels, four cards, the activity graph (created here, inside frame_2)
// and the monitor tables, fed by the proxy's statistics signals. The window tells it whether
// profiling is on, which engine the current profile is and the placeholder text before each use;
// it shows the MySQL/MariaDB or the PostgreSQL layout after the engine.
//
// The monitor tables' rows belong to the session registry (services.mngr): for MySQL/MariaDB
// the registry fills them; for PostgreSQL this page rebuilds the processes, tables and databases
// models from every snapshot. Without a registry the page uses the views' own models, or models
// of its own when a view has none.
class DatabaseMonitorPage : public QObject
{
    Q_OBJECT

public:
    // One line of highlighted rich text for a statement cell.
    using Highlighter = std::function<QString(const QString&)>;

    // The services' language engine is required: every caption comes from its "statistics_view"
    // group; the registry may be null. highlight draws the PostgreSQL processes' statements;
    // without one they show as escaped plain text.
    DatabaseMonitorPage(Ui_MainWindow* ui, const AppServices& services, Highlighter highlight,
                        QObject* parent = nullptr);

    // What the window knows: whether profiling is on, the current profile's engine kind (3 is
    // PostgreSQL, anything else the MySQL family) and the placeholder for a missing value.
    void setContext(bool capturing, Engine dbType, const QString& noDataText);
    // The value bars of the TOP statements, tables and databases columns; any may be null.
    void setBarDelegates(TableButtonDelegate* queries, TableButtonDelegate* tables,
                         TableButtonDelegate* databases);
    void configurePostgresMonitor();

    void serverStatisticUpdate(const QString& uptime, const QList<double>& params,
                               const QList<double>& paramsGraph, const QString& version);
    void postgresStatisticsUpdate(const QJsonObject& statistics);

    [[nodiscard]] QStandardItemModel* processesModel();
    [[nodiscard]] QStandardItemModel* tablesModel();
    [[nodiscard]] QStandardItemModel* databasesModel();

    // Bar scales of the monitor tables' value columns and whether the bars carry the numbers;
    // handed to the bar delegates when there are any.
    double queriesBarMax = 0;
    double tablesBarMax = 1;
    double databasesBarMax = 1;
    bool barsWithNumbers = true;

    PlotterMoved* databaseActivityGraph = nullptr;
    GraphStatistics* graphDbConnect = nullptr;
    GraphStatistics* graphDbQueries = nullptr;
    GraphStatistics* graphDbUpload = nullptr;
    GraphStatistics* graphDbDownload = nullptr;
    QLabel* lbDbVersion = nullptr;
    QLabel* statUptime = nullptr;
    QLabel* lbHeadAvg = nullptr;
    QLabel* statAvg = nullptr;
    QTabWidget* tabsTopDb = nullptr;
    QTableView* tableProcessesDb = nullptr;
    QTableView* tableTopTablesDb = nullptr;
    QTableView* tableTopDbDb = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The version label as high as its wrapped lines at its width.
    void fitVersionHeight();
    [[nodiscard]] bool postgres() const { return dbType == Engine::PostgreSQL; }
    [[nodiscard]] QString text(const char* key) const;
    [[nodiscard]] QStandardItemModel* modelOf(QTableView* view, QStandardItemModel* registry,
                                              int columns);
    void showVersion(const QString& version, bool stripPostgresPrefix);
    void applyBars();

    languageEngine* lang = nullptr;
    MngrSessions* registry = nullptr;
    Highlighter highlight;
    bool capturing = false;
    Engine dbType = Engine::MySQL;
    QString noDataText = QStringLiteral("None");
    TableButtonDelegate* queriesDelegate = nullptr;
    TableButtonDelegate* tablesDelegate = nullptr;
    TableButtonDelegate* databasesDelegate = nullptr;
};

// The PostgreSQL uptime text "Nd hh:mm:ss" from a snapshot's seconds; NaN and negative values
// count as 0 and values beyond 64 bits are clamped before the integer conversion.
[[nodiscard]] QString postgresUptimeText(double seconds);
