#pragma once

#include "look/filterdialog.h"
#include "services/appservices.h"
#include "sessions/sessiondata.h"
#include "sessionviews/plotter.h"
#include "sqleditor/editorcommand.h"

#include <QElapsedTimer>
#include <QList>
#include <QModelIndex>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>

class BackgroundSortProxy;
class ExportRows;
class SessionData;
class SessionQueryModel;
class StatisticLabel;
class Ui_SessionWidget;
class languageEngine;

// One session, live or archived, as a page of the main window's tab widget: its per-statement
// time graph, a statistics line, the statement table and the statement viewer. It never owns
// the session: it follows the registry's data through a guarded pointer, and once the data is
// destroyed it disables itself and empties its table (the tab stays until the user closes it).
class SessionWidget : public QWidget
{
    Q_OBJECT

public:
    // data must not be null.
    SessionWidget(const AppServices& services, SessionData* data, QWidget* parent = nullptr);
    ~SessionWidget() override;

    void setFlagActive(bool active);
    void updateElapsedStat();

    // The session data is gone (the registry dropped or replaced it): the view shows nothing
    // any more and must not be taken for the session's view.
    [[nodiscard]] bool isGone() const { return sessionData.isNull(); }
    // Whether the view shows this very session data (a captured session and a reopened saved
    // one may share an id).
    [[nodiscard]] bool shows(const SessionData* data) const { return sessionData.data() == data; }
    // The session and the current connection profile are of the same kind (both PostgreSQL or
    // neither), so a statement of it can run in an editor tab of that profile.
    [[nodiscard]] bool enginesMatch() const;
    // The statement that "open in SQL editor" would hand over (the viewer's whole text) and its
    // database; false when there is none to hand over (see on_btnToSql_clicked).
    [[nodiscard]] bool statementForEditor(QString* text, QString* dbName) const;
    // What the export hands the export dialog, in the order the table shows. The rows are
    // taken when the export starts (a copy of their values, to be written on the export's
    // thread); exportRows() gives them as texts.
    [[nodiscard]] QList<QString> exportFieldNames() const;
    [[nodiscard]] static QList<QString> exportXmlKeys();
    [[nodiscard]] std::shared_ptr<ExportRows> exportSnapshot() const;
    [[nodiscard]] QList<QList<QString>> exportRows() const;
    [[nodiscard]] QString exportPath() const;

    // The full load is still putting rows in (see loadQueries).
    [[nodiscard]] bool isLoading() const { return loading; }

    const SessionId sessionId;

public slots:
    void addQueries(unsigned long id, unsigned int indexQuery, unsigned int count);
    // Statements of the session `id` were relayed but not kept: the count shows them.
    void queriesNotKept(unsigned long id, unsigned int count);
    // Shows every statement of the session. The first slice of rows goes in at once; a larger
    // session's further slices go in on later passes of the event loop, so the window stays
    // responsive; loaded() follows the last slice.
    void loadQueries();
    void setCurrentQuery(int index);

signals:
    // The full load has put in its last row.
    void loaded();
    void clickedCopy(QString text);
    // A statement is to open in a new SQL editor tab, to execute or explain.
    void sqlTabRequested(QString query, EditorCommand command, QString dbName);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private slots:
    void onSelectRowQuery(const QModelIndex& cur, const QModelIndex& prev);
    void changeLanguage();
    void onClickedCopy();
    void openTwin();
    void on_btnToSql_clicked();
    void on_btnExplay_clicked();
    void on_btnExport_clicked();
    void on_btnFilter_clicked();

private:
    friend class tst_SessionWidget;

    void onDataDestroyed();
    void openInEditor(EditorCommand command);
    void refreshStatistics();
    // The statement count of the statistics line, "shown N of M" while a filter hides rows.
    void refreshQueryCount();
    [[nodiscard]] bool isFiltered() const;
    // The filter of the filter dialog's choice (the dialog's type and keyword), and none.
    void applyFilter(int mode, const QString& keyword);
    void clearFilter();
    void refreshPercentages();
    // Starts the live refresh unless it is on its way.
    void scheduleLiveRefresh();
    // Brings what shows the session as a whole up to date with the rows appended since the last
    // refresh: the statistics line, the time graph, and the current row (with the viewer) when
    // the view follows the newest statement.
    void refreshLive();
    // The status column keeps a fixed width and the statement column takes the free width; the
    // others are sized by fitColumns().
    void setColumnModes();
    // Every column but the status and the statement takes the width of its contents.
    void fitColumns();
    // Tells the model how much of a statement its cells can show, from the statement column's
    // width and the table's font.
    void fitCellChars();
    void updateEditorButtons();
    // Adds rows [from, to) of the model for the session's statements; their elapsed times are
    // appended to `times`.
    void fillRows(int from, int to, QList<double>* times);
    // Puts in the full load's next slice of rows; the last one settles the current row.
    void loadSlice();
    void finishLoad();
    // The statement of the table's current row, or -1.
    [[nodiscard]] int currentStatement() const;
    // Makes the table's first row current and shows its statement.
    void selectTop();
    // Shows "name value" in a label of the statistics line, the value in bold.
    void showStatistic(StatisticLabel* label, const QString& key, const QString& value) const;
    // Shows text in the statement viewer, cut to what the viewer lays out (viewerText), under the
    // line saying why it failed (none for an empty failure); copying and opening in the editor
    // take the whole text from viewerStatement.
    void showInViewer(const SqlText& text, const QString& failure = QString());
    // A statement of the session in the viewer, with its SQLSTATE and message when it failed, as
    // the flow shows them.
    void showStatement(const Query& query);

    std::unique_ptr<Ui_SessionWidget> ui;
    QPointer<SessionData> sessionData;
    AppServices services;
    Plotter plotter;
    languageEngine* le;
    bool flagActive = false;
    BackgroundSortProxy* proxyModel = nullptr;
    SessionQueryModel* queryModel = nullptr;
    QTimer percentRefresh;
    // Runs refreshLive at most every few hundred milliseconds while statements arrive.
    QTimer liveRefresh;
    // A live append found the newest statement current (or none): the next live refresh makes
    // the newest current, provided statement followedFrom (-1: none) is still current then.
    bool following = false;
    int followedFrom = -1;
    // When the newest statement was last made current, and how long until it is again: four
    // times what showing it took (the viewer lays the whole statement out), at least a refresh.
    QElapsedTimer followedAt;
    qint64 followGapMs = 0;
    // A live append is putting its rows in.
    bool appending = false;
    // Runs the full load's next slice on the next pass of the event loop.
    QTimer loadTimer;
    bool loading = false;
    // A statement asked to be current before its row was in; it becomes current at the end.
    int pendingCurrent = -1;
    // The statement the load made current as the newest so far; while it stays current, the
    // load moves it to the newest of each slice.
    int autoCurrent = -1;
    // The filter dialog's last choice.
    FilterChoice filter;
    // The whole text the statement viewer shows (a part of), and the failure line above it; empty
    // when it shows nothing.
    SqlText viewerStatement;
    QString viewerFailure;
};
