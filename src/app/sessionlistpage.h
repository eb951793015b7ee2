#pragma once

#include "app/memorynotice.h"
#include "services/appservices.h"
#include "sessions/sessiondata.h"

#include <QList>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class ArchiveController;
class QSortFilterProxyModel;
class QTableView;
class SessionListModel;
class Ui_SessionListPage;

// The Sessions tab: a row per session of the registry's visible history, newest first, with the
// buttons that open the selected sessions in tabs, save them to the archive, compare them and clear
// the list.
//
// While profiling (followRegistry), the registry's session signals fill and finish the rows; a
// PostgreSQL session whose capture stops is marked at any time. While the user has picked no other
// row than the newest, the newest session added is selected at most 100 ms after it came
// (selectionTimer), once for a burst; a click or a selection of the user's own cancels that, and
// a row the user picked stays selected, current and in its place on the screen as sessions
// arrive, so the buttons act on what the user picked. Saving goes to the archive controller, whose
// answers mark the rows saved or not saved.
//
// The window keeps the tabs: the page asks for a session's tab by sessionTabRequested and learns
// which sessions have one from the lookup the window gives (setTabLookup); it tells the window
// what happened to a session (sessionAdded, sessionClosed, sessionRemoved, sessionCaptureChanged)
// and that the list was cleared (cleared), for the window's own parts of those. GUI thread only.
class SessionListPage : public QWidget
{
    Q_OBJECT

public:
    // The services' language engine, style engine and settings are required; without a registry
    // the page lists nothing. `archive` saves the sessions; it may be null (nothing is saved).
    SessionListPage(const AppServices& services, ArchiveController* archive,
                    QWidget* parent = nullptr);
    ~SessionListPage() override;

    [[nodiscard]] SessionListModel* model() const { return sessions; }
    [[nodiscard]] QTableView* table() const;

    // Whether the window shows the session in a tab (a view whose data is gone does not count).
    void setTabLookup(std::function<bool(SessionId)> hasTab);
    // While profiling, the registry's session signals reach the list.
    void followRegistry(bool follow);

    // The sessions of the selected rows, each once, in selection order.
    [[nodiscard]] QList<SessionId> selectedSessionIds();
    // What "Save" saves: the selected sessions up to the first one already saved, which stops
    // the save (the sessions before it stay saved, the ones after it are not looked at).
    [[nodiscard]] QList<SessionId> sessionsToSave();
    // Marks the session's row saved or not saved.
    void setSessionSaved(SessionId id, bool saved);
    // Bold or normal font on the session's row and on its row of the archive panel, which the
    // archive controller finds (ArchiveController::markTab): `readBack` for a session read back
    // from the archive, whose list row is that of the session of this run it was saved from.
    void setHighlightSession(SessionId id, bool bold, bool readBack = false);
    // The list has a session to clear: "Clear all" is on exactly then. Live sessions are cleared
    // too; they carry on under their ids and come back with their next statements.
    [[nodiscard]] bool canClear() const;
    // A listed session has ended and is not saved: "Save session" would take it.
    [[nodiscard]] bool canSave() const;
    // What the memory notice may offer of this list: saving, clearing and, through `show`,
    // bringing the list forward.
    [[nodiscard]] MemoryNotice::SessionList memoryNoticeActions(std::function<void()> show);
    // Sessions whose login failed, seen since the list was last cleared.
    [[nodiscard]] quint64 connectErrors() const { return connectErrorCount; }
    // A selection of the newest row waits for the selection timer.
    [[nodiscard]] bool selectionPending() const { return pendingSelection.isValid(); }
    // Keeps the newest Settings::maxSessions rows (at least one).
    void applyRowCap();
    // Headers, buttons and state texts in the current language; the rows keep their values.
    void changeLanguage();

public slots:
    void addSession(unsigned long id);
    void setDbName(unsigned long id, QString name);
    void closeSession(unsigned long id);
    void removeSession(unsigned long id);
    // Statements [first, first + count) of the session were captured.
    void updateSession(unsigned long id, unsigned int first, unsigned int count);
    // count statements of the session were relayed but not kept.
    void updateNotKept(unsigned long id, unsigned int count);
    // Asks for a tab for each selected session of a successful login, in selection order; a
    // session that has one already is brought forward and ends the walk.
    void openTabSession();
    // Selects the row that waits to be selected, if any.
    void flushSessionSelection();
    // Empties the list and the registry's history.
    void onClickClearSessionsBtn();
    void onClickSaveBtn();
    // Another tab became current: a waiting selection is made now, else the selected row is
    // brought into view.
    void onTabChanged();

signals:
    void sessionAdded(SessionId id);
    void sessionClosed(SessionId id);
    void sessionRemoved(SessionId id);
    // The capture of a listed session stopped.
    void sessionCaptureChanged(SessionId id);
    // The window is to show the session in a tab: the one it has, or a new one.
    void sessionTabRequested(SessionId id);
    void connectErrorsChanged(quint64 count);
    // The list and the registry's history were emptied.
    void cleared();

private slots:
    void on_btnCompareSessions_clicked();

private:
    void onMetadataChanged(unsigned long id);
    void updateSessionSelection();
    // The list follows the newest session (selects each new one) while the user has picked no
    // other row: nothing is selected, or only the newest row, or its selection still waits.
    [[nodiscard]] bool followsNewest() const;
    // The row the user picked: the current one when it is selected, else the first selected.
    [[nodiscard]] QModelIndex pickedRow() const;
    // Scrolls so that `row` of the view, which was row `rowBefore` at `positionBefore` pixels
    // from the top of the list, shows where it showed before rows came or went.
    void keepInPlace(const QPersistentModelIndex& row, int rowBefore, int positionBefore);
    // The clear button is on while the list has a row.
    void enableClear();
    // Every column but the status and the saved one takes the width of its contents.
    void fitColumns();

    AppServices services;
    QPointer<ArchiveController> archive;
    std::unique_ptr<Ui_SessionListPage> ui;
    SessionListModel* sessions = nullptr;
    QSortFilterProxyModel* proxy = nullptr;
    std::function<bool(SessionId)> hasTab;
    QTimer selectionTimer;
    QTimer fitTimer;
    // Column-0 index of the most recently added row, not yet selected; invalid when none waits.
    QPersistentModelIndex pendingSelection;
    // True while the page itself adds or removes rows: the selection moves with the rows then,
    // which is not the user choosing a session.
    bool rowsChanging = false;
    bool followingRegistry = false;
    quint64 connectErrorCount = 0;
};
