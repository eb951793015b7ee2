#pragma once

#include <QString>

class languageEngine;

// The texts of the main window's own widgets (the sidebar, the main tabs, the profiler's
// statistics page and the database monitor) in the language loaded, each named after what shows
// it. The window sets them on every language switch; the values it shows stay.
struct WindowTexts
{
    // Sidebar buttons. Each button's tooltip and accessible name repeat its text, except the
    // archive button's tooltip.
    QString startButton;
    QString stopButton;
    QString sqlButton;
    QString indexAnalyzerButton;
    QString archiveButton;
    QString archiveButtonToolTip;
    QString profilesButton;
    QString monitorButton;
    QString settingsButton;
    QString helpButton;

    // Main tabs: the profiler (its text is its tooltip too), the flow, the session list and the
    // database monitor; then the tabs opened beside them.
    QString profilerTab;
    QString flowTab;
    QString flowTabToolTip;
    QString sessionsTab;
    QString sessionsTabToolTip;
    QString monitorTab;
    QString monitorTabToolTip;
    QString sessionTabToolTip;
    QString indexesTab;
    QString indexesTabToolTip;
    QString archiveTab;
    QString archiveTabToolTip;

    // The activity graphs' two series, of the database monitor and of the profiler, and the
    // monitor's single series when the server gives no rates.
    QString monitorGraphMain;
    QString monitorGraphOther;
    QString monitorGraphNoStatus;
    QString profilerGraphMain;
    QString profilerGraphOther;

    // Server group of the statistics page.
    QString serverGroup;
    QString uptimeHeading;
    QString averageHeading;
    QString userHeading;
    // Shown instead of a value the server has not given (yet).
    QString noData;
    QString running;
    QString stopped;

    // Profiler group.
    QString profilerGroup;
    QString queriesSentHeading;
    QString rowsHeading;
    QString dataHeading;
    QString sessionsHeading;
    QString connectionErrorsHeading;
    QString queryErrorsHeading;
    QString profilerServerGroup;
    QString liveDataTab;

    // The headers of the graph cards, both pages.
    QString connectionsGraph;
    QString queriesGraph;
    QString uploadGraph;
    QString downloadGraph;

    // TOP groups and their tabs, in tab order.
    QString topGroup;
    QString topQueriesTab;
    QString topDbGroup;
    QString processesTab;
    QString dbQueriesTab;
    QString tablesTab;
    QString databasesTab;
    QString commandsTab;
};

[[nodiscard]] WindowTexts windowTexts(const languageEngine& le);

// What a label that shows either a value or the no-data placeholder shows after a language
// switch: a value stays, the old placeholder becomes the new one.
[[nodiscard]] QString relabelledPlaceholder(const QString& shown, const QString& oldPlaceholder,
                                            const QString& newPlaceholder);

// The database state label after a switch: "stopped" while it shows the old stopped text, else
// "running".
[[nodiscard]] QString relabelledServerState(const QString& shown, const QString& oldStopped,
                                            const WindowTexts& texts);
