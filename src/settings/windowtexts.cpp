#include "settings/windowtexts.h"

#include "settings/languageengine.h"

#include <QCoreApplication>

namespace {

// Texts without a key in the language files are translated in the window's context.
QString windowTr(const char* text)
{
    return QCoreApplication::translate("MainWindow", text);
}

} // namespace

WindowTexts windowTexts(const languageEngine& le)
{
    const auto toolbar = [&le](const char* key) {
        return languageEngine::text(le.toolbarTexts, QLatin1String(key));
    };
    const auto statistics = [&le](const char* key) { return le.statistics(QLatin1String(key)); };
    const auto flow = [&le](const char* key) { return le.flow(QLatin1String(key)); };
    const auto sessions = [&le](const char* key) { return le.sessions(QLatin1String(key)); };

    WindowTexts t;
    t.startButton = toolbar("start_btn");
    t.stopButton = toolbar("stop_btn");
    t.sqlButton = toolbar("sql_btn");
    t.indexAnalyzerButton = windowTr("Index Analyzer");
    t.archiveButton = toolbar("archive_btn");
    t.archiveButtonToolTip = toolbar("archive_tooltip");
    t.profilesButton = toolbar("connections_btn");
    t.monitorButton = statistics("monitor_tooltip");
    t.settingsButton = toolbar("settings_btn");
    t.helpButton = toolbar("about_btn");

    t.profilerTab = statistics("profiler_tab");
    t.flowTab = flow("flow_title");
    t.flowTabToolTip = flow("flow_tooltip");
    t.sessionsTab = sessions("session_title");
    t.sessionsTabToolTip = sessions("sessions_tooltip");
    t.monitorTab = windowTr("Database");
    t.monitorTabToolTip = statistics("monitor_tooltip");
    t.sessionTabToolTip = le.session(QStringLiteral("session_tooltip"));
    t.indexesTab = windowTr("Indexes");
    t.indexesTabToolTip = windowTr("Index Analyzer");
    t.archiveTab = languageEngine::text(le.archiveTexts, QStringLiteral("archive_title"));
    t.archiveTabToolTip = toolbar("archive_tooltip");

    t.monitorGraphMain = statistics("stat_schedule_str");
    t.monitorGraphOther = statistics("stat_shedule_other_str");
    t.monitorGraphNoStatus = statistics("stat_shedule_no_status_str");
    t.profilerGraphMain = flow("stat_schedule_str");
    t.profilerGraphOther = flow("stat_shedule_other_str");

    t.serverGroup = statistics("stat_server_group");
    t.uptimeHeading = statistics("server_uptime_str");
    t.averageHeading = statistics("stat_avgqueries_str");
    t.userHeading = statistics("stat_username");
    t.noData = statistics("stat_nodata_str");
    t.running = statistics("running_str");
    t.stopped = statistics("stopped_str");

    t.profilerGroup = statistics("profiler_stat_group");
    t.queriesSentHeading = statistics("queries_sent_str");
    t.rowsHeading = statistics("rows_str");
    t.dataHeading = statistics("data_str");
    t.sessionsHeading = statistics("sessions_str");
    t.connectionErrorsHeading = statistics("error_con_str");
    t.queryErrorsHeading = statistics("error_queries_str");
    t.profilerServerGroup = statistics("profiler_server_group");
    t.liveDataTab = statistics("live_data_tab");

    t.connectionsGraph = statistics("connections_graph_str");
    t.queriesGraph = statistics("queries_graph_str");
    t.uploadGraph = statistics("upload_graph_str");
    t.downloadGraph = statistics("download_graph_str");

    t.topGroup = statistics("top_prof_group");
    t.topQueriesTab = statistics("queries_prof_group");
    t.topDbGroup = statistics("top_db_group");
    t.processesTab = statistics("processes_group");
    t.dbQueriesTab = statistics("queries_db_group");
    t.tablesTab = statistics("tables_db_group");
    t.databasesTab = statistics("databases_db_group");
    t.commandsTab = statistics("commands_db_group");
    return t;
}

QString relabelledPlaceholder(const QString& shown, const QString& oldPlaceholder,
                              const QString& newPlaceholder)
{
    return shown == oldPlaceholder ? newPlaceholder : shown;
}

QString relabelledServerState(const QString& shown, const QString& oldStopped,
                              const WindowTexts& texts)
{
    return shown == oldStopped ? texts.stopped : texts.running;
}
