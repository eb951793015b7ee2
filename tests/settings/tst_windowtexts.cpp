// Which language-file text each of the main window's widgets shows, and what a switch does to a
// label that may show a placeholder or a state.
#include "settings/languageengine.h"
#include "settings/windowtexts.h"

#include <QTemporaryDir>
#include <QTest>

using Field = QString WindowTexts::*;
Q_DECLARE_METATYPE(Field)

namespace {

// Every key of the groups the window reads, each text naming its own group and key: a field
// that reads the wrong key shows it.
void fillTables(languageEngine& le)
{
    const QStringList toolbar {"start_btn",       "stop_btn",        "sql_btn",      "archive_btn",
                               "archive_tooltip", "connections_btn", "settings_btn", "about_btn"};
    const QStringList statistics {"monitor_tooltip",
                                  "profiler_tab",
                                  "stat_schedule_str",
                                  "stat_shedule_other_str",
                                  "stat_shedule_no_status_str",
                                  "stat_server_group",
                                  "server_uptime_str",
                                  "stat_avgqueries_str",
                                  "stat_username",
                                  "stat_nodata_str",
                                  "running_str",
                                  "stopped_str",
                                  "profiler_stat_group",
                                  "queries_sent_str",
                                  "rows_str",
                                  "data_str",
                                  "sessions_str",
                                  "error_con_str",
                                  "error_queries_str",
                                  "profiler_server_group",
                                  "live_data_tab",
                                  "connections_graph_str",
                                  "queries_graph_str",
                                  "upload_graph_str",
                                  "download_graph_str",
                                  "top_prof_group",
                                  "queries_prof_group",
                                  "top_db_group",
                                  "processes_group",
                                  "queries_db_group",
                                  "tables_db_group",
                                  "databases_db_group",
                                  "commands_db_group"};
    const QStringList flow {"flow_title", "flow_tooltip", "stat_schedule_str",
                            "stat_shedule_other_str"};
    const QStringList sessions {"session_title", "sessions_tooltip"};
    for (const QString& key : toolbar)
        le.toolbarTexts.insert(key, QLatin1String("toolbar/") + key);
    for (const QString& key : statistics)
        le.statisticsTexts.insert(key, QLatin1String("statistics/") + key);
    for (const QString& key : flow)
        le.flowTexts.insert(key, QLatin1String("flow/") + key);
    for (const QString& key : sessions)
        le.sessionsTexts.insert(key, QLatin1String("sessions/") + key);
    le.sessionTexts.insert(QStringLiteral("session_tooltip"),
                           QStringLiteral("session/session_tooltip"));
    le.archiveTexts.insert(QStringLiteral("archive_title"),
                           QStringLiteral("archive/archive_title"));
}

} // namespace

class tst_WindowTexts : public QObject
{
    Q_OBJECT

private slots:
    void fields_data();
    void fields();
    void missingKey();
    void placeholder_data();
    void placeholder();
    void serverState_data();
    void serverState();
};

void tst_WindowTexts::fields_data()
{
    QTest::addColumn<Field>("field");
    QTest::addColumn<QString>("text");
    const struct
    {
        const char* name;
        Field field;
        const char* text;
    } rows[] = {
        {"start button", &WindowTexts::startButton, "toolbar/start_btn"},
        {"stop button", &WindowTexts::stopButton, "toolbar/stop_btn"},
        {"sql button", &WindowTexts::sqlButton, "toolbar/sql_btn"},
        {"index analyzer button", &WindowTexts::indexAnalyzerButton, "Index Analyzer"},
        {"archive button", &WindowTexts::archiveButton, "toolbar/archive_btn"},
        {"archive button tooltip", &WindowTexts::archiveButtonToolTip, "toolbar/archive_tooltip"},
        {"profiles button", &WindowTexts::profilesButton, "toolbar/connections_btn"},
        {"monitor button", &WindowTexts::monitorButton, "statistics/monitor_tooltip"},
        {"settings button", &WindowTexts::settingsButton, "toolbar/settings_btn"},
        {"help button", &WindowTexts::helpButton, "toolbar/about_btn"},
        {"profiler tab", &WindowTexts::profilerTab, "statistics/profiler_tab"},
        {"flow tab", &WindowTexts::flowTab, "flow/flow_title"},
        {"flow tab tooltip", &WindowTexts::flowTabToolTip, "flow/flow_tooltip"},
        {"sessions tab", &WindowTexts::sessionsTab, "sessions/session_title"},
        {"sessions tab tooltip", &WindowTexts::sessionsTabToolTip, "sessions/sessions_tooltip"},
        {"monitor tab", &WindowTexts::monitorTab, "Database"},
        {"monitor tab tooltip", &WindowTexts::monitorTabToolTip, "statistics/monitor_tooltip"},
        {"session tab tooltip", &WindowTexts::sessionTabToolTip, "session/session_tooltip"},
        {"indexes tab", &WindowTexts::indexesTab, "Indexes"},
        {"indexes tab tooltip", &WindowTexts::indexesTabToolTip, "Index Analyzer"},
        {"archive tab", &WindowTexts::archiveTab, "archive/archive_title"},
        {"archive tab tooltip", &WindowTexts::archiveTabToolTip, "toolbar/archive_tooltip"},
        {"monitor graph", &WindowTexts::monitorGraphMain, "statistics/stat_schedule_str"},
        {"monitor graph other", &WindowTexts::monitorGraphOther,
         "statistics/stat_shedule_other_str"},
        {"monitor graph without rates", &WindowTexts::monitorGraphNoStatus,
         "statistics/stat_shedule_no_status_str"},
        {"profiler graph", &WindowTexts::profilerGraphMain, "flow/stat_schedule_str"},
        {"profiler graph other", &WindowTexts::profilerGraphOther, "flow/stat_shedule_other_str"},
        {"server group", &WindowTexts::serverGroup, "statistics/stat_server_group"},
        {"uptime heading", &WindowTexts::uptimeHeading, "statistics/server_uptime_str"},
        {"average heading", &WindowTexts::averageHeading, "statistics/stat_avgqueries_str"},
        {"user heading", &WindowTexts::userHeading, "statistics/stat_username"},
        {"no data", &WindowTexts::noData, "statistics/stat_nodata_str"},
        {"running", &WindowTexts::running, "statistics/running_str"},
        {"stopped", &WindowTexts::stopped, "statistics/stopped_str"},
        {"profiler group", &WindowTexts::profilerGroup, "statistics/profiler_stat_group"},
        {"queries sent", &WindowTexts::queriesSentHeading, "statistics/queries_sent_str"},
        {"rows", &WindowTexts::rowsHeading, "statistics/rows_str"},
        {"data", &WindowTexts::dataHeading, "statistics/data_str"},
        {"sessions", &WindowTexts::sessionsHeading, "statistics/sessions_str"},
        {"connection errors", &WindowTexts::connectionErrorsHeading, "statistics/error_con_str"},
        {"query errors", &WindowTexts::queryErrorsHeading, "statistics/error_queries_str"},
        {"profiler server group", &WindowTexts::profilerServerGroup,
         "statistics/profiler_server_group"},
        {"live data tab", &WindowTexts::liveDataTab, "statistics/live_data_tab"},
        {"connections graph", &WindowTexts::connectionsGraph, "statistics/connections_graph_str"},
        {"queries graph", &WindowTexts::queriesGraph, "statistics/queries_graph_str"},
        {"upload graph", &WindowTexts::uploadGraph, "statistics/upload_graph_str"},
        {"download graph", &WindowTexts::downloadGraph, "statistics/download_graph_str"},
        {"top group", &WindowTexts::topGroup, "statistics/top_prof_group"},
        {"top queries tab", &WindowTexts::topQueriesTab, "statistics/queries_prof_group"},
        {"top db group", &WindowTexts::topDbGroup, "statistics/top_db_group"},
        {"processes tab", &WindowTexts::processesTab, "statistics/processes_group"},
        {"db queries tab", &WindowTexts::dbQueriesTab, "statistics/queries_db_group"},
        {"tables tab", &WindowTexts::tablesTab, "statistics/tables_db_group"},
        {"databases tab", &WindowTexts::databasesTab, "statistics/databases_db_group"},
        {"commands tab", &WindowTexts::commandsTab, "statistics/commands_db_group"},
    };
    for (const auto& row : rows)
        QTest::newRow(row.name) << row.field << QString::fromUtf8(row.text);
}

void tst_WindowTexts::fields()
{
    QFETCH(Field, field);
    QFETCH(QString, text);
    QTemporaryDir noLanguages;
    languageEngine le(nullptr, nullptr, noLanguages.path());
    fillTables(le);
    QCOMPARE(windowTexts(le).*field, text);
}

// A key the language file lacks shows the lookup's marker, never an empty widget.
void tst_WindowTexts::missingKey()
{
    QTemporaryDir noLanguages;
    languageEngine le(nullptr, nullptr, noLanguages.path());
    QCOMPARE(windowTexts(le).startButton, languageEngine::text({}, QStringLiteral("start_btn")));
    QVERIFY(!windowTexts(le).startButton.isEmpty());
}

void tst_WindowTexts::placeholder_data()
{
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("relabelled");
    QTest::newRow("old placeholder") << "None"
                                     << "Keine";
    QTest::newRow("a value stays") << "1d 02:03:04"
                                   << "1d 02:03:04";
    QTest::newRow("new placeholder already") << "Keine"
                                             << "Keine";
    QTest::newRow("empty stays") << QString() << QString();
}

void tst_WindowTexts::placeholder()
{
    QFETCH(QString, shown);
    QFETCH(QString, relabelled);
    QCOMPARE(relabelledPlaceholder(shown, QStringLiteral("None"), QStringLiteral("Keine")),
             relabelled);
}

void tst_WindowTexts::serverState_data()
{
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("relabelled");
    QTest::newRow("stopped") << "Stopped"
                             << "Angehalten";
    QTest::newRow("running") << "Running"
                             << "Aktiv";
    QTest::newRow("anything else reads as running") << QString() << "Aktiv";
}

void tst_WindowTexts::serverState()
{
    QFETCH(QString, shown);
    QFETCH(QString, relabelled);
    WindowTexts texts;
    texts.running = QStringLiteral("Aktiv");
    texts.stopped = QStringLiteral("Angehalten");
    QCOMPARE(relabelledServerState(shown, QStringLiteral("Stopped"), texts), relabelled);
}

QTEST_GUILESS_MAIN(tst_WindowTexts)
#include "tst_windowtexts.moc"
