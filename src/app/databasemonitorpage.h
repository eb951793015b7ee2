#pragma once

#include <QJsonObject>
#include <QList>
#include <QWidget>

class GraphStatistics;
class languageEngine;
class PlotterMoved;
class QLabel;
class QStandardItemModel;
class QTabWidget;
class QTableView;

// The database monitor tab's moving parts: uptime, average rate and version labels, four cards,
// the activity graph and the five monitor tables, fed by the proxy's statistics signals. It shows
// MySQL/MariaDB or PostgreSQL layouts after the current engine. Statistics that arrive while
// profiling is off are dropped. The table models belong to the session registry when it hands
// them over with setModels; until then the page keeps empty models of its own.
class DatabaseMonitorPage : public QWidget
{
    Q_OBJECT

public:
    // The language engine is required: every caption comes from its "statistics_view" group.
    explicit DatabaseMonitorPage(languageEngine* engine, QWidget* parent = nullptr);

    // Models of the five tables: processes, TOP statements, open tables, their databases and
    // commands. Null keeps the page's own model for that table.
    void setModels(QStandardItemModel* processes, QStandardItemModel* queries,
                   QStandardItemModel* tables, QStandardItemModel* databases,
                   QStandardItemModel* commands);
    void setCapturing(bool on);
    // The current profile's engine kind: 3 is PostgreSQL, anything else the MySQL family.
    void setDbType(int type);
    // The placeholder shown where a server value is missing.
    void setNoDataText(const QString& text);
    void configurePostgresMonitor();

    // Bar scales of the monitor tables' value columns and whether their bars carry the numbers;
    // the bar delegates read them.
    double queriesBarMax = 0;
    double tablesBarMax = 1;
    double databasesBarMax = 1;
    bool barsWithNumbers = false;

    PlotterMoved* databaseActivityGraph = nullptr;
    GraphStatistics* graphDbConnect = nullptr;
    GraphStatistics* graphDbQueries = nullptr;
    GraphStatistics* graphDbUpload = nullptr;
    GraphStatistics* graphDbDownload = nullptr;
    QLabel* lbDbVersion = nullptr;
    QLabel* lbHeadUptime = nullptr;
    QLabel* statUptime = nullptr;
    QLabel* lbHeadAvg = nullptr;
    QLabel* statAvg = nullptr;
    QTabWidget* tabsTopDb = nullptr;
    QTableView* tableProcessesDb = nullptr;
    QTableView* tableTopQueriesDb = nullptr;
    QTableView* tableTopTablesDb = nullptr;
    QTableView* tableTopDbDb = nullptr;
    QTableView* tableTopCmdDb = nullptr;

public slots:
    void serverStatisticUpdate(QString uptime, QList<double> params, QList<double> paramsFlow,
                               QList<double> paramsGraph, QString version);
    void postgresStatisticsUpdate(QJsonObject statistics);

private:
    [[nodiscard]] bool postgres() const { return dbType == 3; }
    void showVersion(const QString& version, bool stripPostgresPrefix);

    languageEngine* lang = nullptr;
    bool capturing = false;
    int dbType = 0;
    QString noDataText = QStringLiteral("None");
    QStandardItemModel* processesModel = nullptr;
    QStandardItemModel* queriesModel = nullptr;
    QStandardItemModel* tablesModel = nullptr;
    QStandardItemModel* databasesModel = nullptr;
    QStandardItemModel* commandsModel = nullptr;
};

// The PostgreSQL uptime text "Nd hh:mm:ss" from a snapshot's seconds; NaN and negative values
// count as 0 and values beyond 64 bits are clamped before the integer conversion.
[[nodiscard]] QString postgresUptimeText(double seconds);
