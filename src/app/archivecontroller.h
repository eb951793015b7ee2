// The session archive as the window uses it: opening it at start-up, saving finished sessions of
// the registry into it, commenting, deleting and clearing archived sessions, and reading archived
// sessions back to open them in tabs.
//
// The GUI thread never opens the file: another program's lock, a slow disk or a large archive
// never hold the window up. One writer: opening the archive (at start-up, and again at the next use
// after a lock kept it closed) and every change of it go to ArchiveWorker on its own thread, in the
// order the user made them. The panel's rows, the compared statements and the sessions reopened in
// tabs are read by another ArchiveWorker on a thread of its own (the reader), so they never queue
// behind a save; the writer puts the archive into WAL mode before it writes, so those reads see
// the last commit and never wait for a save under way; closing puts it back into rollback mode.
// Uses asked for while the archive is being opened wait for the answer. A read of a session whose
// delete (or the clearing of the archive) has been asked for but not yet answered waits for that
// answer, and so finds the session gone as the user asked (ArchiveReadScheduler). A save is copied
// out of the registry a slice of statements per event-loop pass, and a change asked for meanwhile
// waits for the saves before it to be copied, so the worker gets them in the user's order
// (ArchiveSaveQueue). The panel and the session list follow only once the archive has taken a
// change: a refused one leaves both as they were and is reported.
//
// The controller knows no widget of the window but the archive panel (setPanel) and a parent for
// its message boxes. What it needs of the session tabs comes through SessionTabs; what the session
// list must show comes out through the signals sessionSaved, sessionsDeleted and archiveCleared.
// GUI thread only.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "app/archivereadscheduler.h"
#include "app/archivesavequeue.h"
#include "services/appservices.h"
#include "sessions/archiveworker.h"
#include "sessions/sessionarchive.h"
#include "sessions/sessiondata.h"

class ArchiveWidget;
class WorkerThread;
class QWidget;

class ArchiveController : public QObject
{
    Q_OBJECT

public:
    // A session a tab shows: one of this run, or one read back from the archive (its id is then
    // the archived one; a session of this run may carry the same id).
    struct TabSession
    {
        SessionId id = 0;
        bool readBack = false;
    };

    // What reopening needs of the window's session tabs.
    struct SessionTabs
    {
        // The session has a tab (a view whose data is gone does not count).
        std::function<bool(SessionId)> has;
        // Brings the session's tab forward, when it has one.
        std::function<void(SessionId)> show;
        // Marks the session's rows (session list, panel) as shown in a tab, or not.
        std::function<void(SessionId, bool)> highlight;
        // Opens a session read back from the archive in a tab of its own, made current.
        std::function<void(std::unique_ptr<SessionData>)> open;
        // The sessions the tabs show (a view whose data is gone does not count).
        std::function<QList<TabSession>()> listed;
    };

    static constexpr qsizetype kSaveCopySlice = kArchiveCopySlice;
    // A save of a few 100,000 statements takes seconds; closing waits that long rather than lose
    // it.
    static constexpr int kShutdownWaitMs = 30000;

    // `dialogParent` parents the message boxes; the archive is opened by open(). A save is
    // copied out of the registry `copySlice` statements per event-loop pass; the workers'
    // connections wait for another connection's lock as long as `timeouts` says.
    ArchiveController(const AppServices& services, QWidget* dialogParent,
                      qsizetype copySlice = kSaveCopySlice, ArchiveTimeouts timeouts = {},
                      QObject* parent = nullptr);
    // Writes what was asked for and puts a sound archive back into rollback mode
    // (stop(kShutdownWaitMs)).
    ~ArchiveController() override;

    // Opens the archive in the data directory on the writer's thread, creating or upgrading it;
    // the answer keeps new sessions off the archived ids and shows a problem (opened() follows).
    // The program goes on without the archive. The integrity check of an existing archive runs on
    // a thread of its own: the archive is listed and read meanwhile, and saves, comments, deletes
    // and clearing wait for its answer (checked() follows it).
    void open();
    // The integrity check started by the opening has not answered yet.
    [[nodiscard]] bool isChecking() const { return archiveState == ArchiveState::Checking; }
    // The opening asked for by open() (or by the next use after a lock) has not answered yet.
    [[nodiscard]] bool isOpening() const { return archiveState == ArchiveState::Opening; }
    [[nodiscard]] ArchiveState state() const { return archiveState; }
    // The archive file.
    [[nodiscard]] QString path() const;
    // Before a use of the archive that reads it (write false) or changes it: opens again an
    // archive a lock kept closed (the use then waits for the answer), tells why a use may not go
    // on, and says whether to go on.
    [[nodiscard]] bool ready(bool write);

    void setSessionTabs(SessionTabs tabs);
    // The archive panel the answers update (rows saved, deleted, commented); its requests (comment,
    // delete, clear, open in tab) come here; it asks which rows go in bold (archivedIdsInTabs).
    // Forgotten when it is destroyed.
    void setPanel(ArchiveWidget* panel);
    // The archived id of the session a tab shows, whose panel row goes in bold: a session read
    // back keeps its own; a session of this run has the id it was saved under, which is not its
    // own when it was numbered before the archive's ids were known; 0 when it has none (a session
    // of this run whose id an earlier run's archived session has, and that was not saved).
    [[nodiscard]] SessionId archivedIdOf(SessionId id, bool readBack) const;
    // The session of this run that the archived id stands for: the one saved under it, or the
    // session of the same id unless the archived session is another's; 0 for none.
    [[nodiscard]] SessionId sessionOfArchived(SessionId archived) const;
    // The archived ids of the sessions the tabs show: their panel rows are bold.
    [[nodiscard]] QSet<SessionId> archivedIdsInTabs() const;
    // A tab showing the session `id` opened (shown) or closes: its panel row (archivedIdOf) turns
    // bold or normal.
    void markTab(SessionId id, bool readBack, bool shown);
    [[nodiscard]] ArchiveWidget* panel() const;
    // Reads the panel's rows off the GUI thread; the panel shows them when they arrive (and
    // nothing, with the reason told, when the archive cannot be listed).
    void list();
    // Reads the statement texts of the archived sessions `ids` off the GUI thread and shows them
    // compared in the panel (comparisonRead() follows, also when they could not be read).
    void compare(const QStringList& ids);

    // Saves the sessions, in this order. A session still being captured is refused with a warning,
    // one gone from the registry with another; one already being written is left to that save.
    // sessionsSaved() follows once, when every message about this save has been shown.
    void save(const QList<SessionId>& ids);
    // A session is being copied for the worker or written by it.
    [[nodiscard]] bool isSaving(SessionId id) const { return savingSessions.contains(id); }
    [[nodiscard]] bool isSaving() const { return !savingSessions.isEmpty(); }

    // Writes the comment of the archived session `id` (its id text).
    void comment(const QString& id, const QString& text);
    // Deletes the archived sessions selected in the panel.
    void deleteSelected();
    // Empties the archive.
    void clear();
    // Opens the archived sessions `ids` (their id texts) in tabs, in this order, stopping at a
    // session that already has one (its tab comes forward once the sessions before it are open).
    void openSaved(const QStringList& ids);

    // Ends the worker's thread once every request already made is written; waits at most
    // `timeoutMs`. Saves still being copied are copied whole and sent first. Reads of sessions
    // not yet begun are dropped; one under way ends first.
    void stop(int timeoutMs);

signals:
    // The archive took the session: the session list marks it saved.
    void sessionSaved(SessionId id);
    // The archive no longer holds the saved copies of these sessions of this run (their ids
    // in the session list, which are those archived unless a save gave another).
    void sessionsDeleted(const QList<SessionId>& ids);
    // The archive holds no session any more.
    void archiveCleared();
    // A save has ended: the list and the panel show what the archive took, and every message
    // about it has been shown. Once per save().
    void sessionsSaved();
    // A comment, delete or clear has been written, refused or reported. Once per request.
    void changeDone();
    // The archived sessions of one openSelected() are shown in their tabs (or reported).
    void savedSessionsOpened();
    // The integrity check has answered, what it found has been shown, and the changes that
    // waited for it have been sent or refused.
    void checked();
    // The opening has answered and what it found has been shown.
    void opened();
    // The statements of a compare() were read and shown, or the failure told.
    void comparisonRead();

private:
    // Where a worker finds the archive, waiting `timeoutMs` for locks.
    [[nodiscard]] ArchiveLocation location(int timeoutMs) const;
    [[nodiscard]] ArchiveWorker* worker();
    [[nodiscard]] ArchiveWorker* reader();
    // How a message box of the controller looks. Every title, and every text of the
    // controller's own, is a language text; the archive's reports are shown as they come.
    enum class Box {
        Error, // the archive cannot be used for this: a critical box titled "error_str"
        Problem, // the archive can still be used: a warning titled "error_str"
        Notice, // a session the user asked for is left out: a warning titled "warning_title"
    };
    void tell(Box box, const QString& text);
    // The text of the "errors" group under `key`.
    [[nodiscard]] QString errorText(const QString& key) const;
    // What the save queue hands on: a save copied whole, a change after the saves before it.
    void sendSave(ArchiveSaveRequest request);
    void sendChange(ArchiveChangeRequest request);
    // A save of the queue has been copied: tells the sessions that went meanwhile.
    void onCopied(const QStringList& gone, bool written);
    // Asks for a comment, delete or clear, behind the saves asked for before it.
    void queueChange(ArchiveChangeRequest request);
    void onSaved(const ArchiveSaveResult& result);
    void onChanged(const ArchiveChangeResult& result);
    void onRead(const ArchiveReadResult& result);
    void sendRead(ArchiveReadRequest request);
    void startOpening();
    void onOpened(const ArchiveOpenResult& result);
    // The archived ids of the archive being opened, before its check and upgrade have run.
    void onIdsRead(const ArchiveOpenResult& result);
    // No session numbered from now on takes one of the archived `ids`; a session of this run
    // that already has one of them is not the archived session of that id.
    void keepOffArchivedIds(const std::vector<SessionId>& ids);
    // The text to show of what opening reported; empty for nothing.
    [[nodiscard]] QString openMessage(const ArchiveOpenFailure& failure) const;
    // Runs `use` once the opening under way has answered: with true when the archive can be
    // read then, false when not (the opening told why). At once when nothing is being opened.
    void whenOpened(std::function<void(bool readable)> use);
    [[nodiscard]] bool readable() const;
    void sendList();
    void onListed(const ArchiveListResult& result);
    void onTextsRead(const ArchiveTextsResult& result);
    // Saves, comments, deletes and clearing are held while the archive is opened or checked.
    [[nodiscard]] bool isPending() const { return isOpening() || isChecking(); }
    void startCheck();
    void onChecked(const ArchiveCheckResult& result);
    // Refuses the saves and changes that waited for a check that did not clear the archive.
    void refuseJobs(const QList<ArchiveSaveQueue::Job>& refused);
    // Tells, once, that new sessions take ids below the archived ones.
    void onSessionIdsExhausted();

    AppServices services;
    QWidget* dialogParent = nullptr;
    const ArchiveTimeouts timeouts;
    SessionTabs tabs;
    QPointer<ArchiveWidget> archivePanel;
    ArchiveState archiveState = ArchiveState::Unusable;
    quint64 openNumber = 0; // of the opening whose answer is awaited
    // Uses waiting for the opening under way, in the order they were asked for.
    QList<std::function<void(bool)>> waitingForOpen;
    // The panel's list request whose answer is awaited (0: none). A change answered meanwhile
    // asks again: the answer under way may have been read before it.
    quint64 listNumber = 0;

    // The sessions being copied for the worker or written by it, with the row the panel lists.
    struct PendingSave
    {
        ArchivedSessionFields fields;
        double receivedKb = 0;
        quint64 notKept = 0; // statements relayed but not kept
    };
    QHash<SessionId, PendingSave> savingSessions;
    // Sessions of this run saved under another id than their own, which an archived session of
    // an earlier run had (they were numbered before the archive's ids were known): by the id
    // archived, the session's own.
    QHash<SessionId, SessionId> savedFrom;
    // The same sessions by their own id: the id each was archived under.
    QHash<SessionId, SessionId> savedAs;
    // Archived ids that a session of this run has too, while the archived session is not it.
    QSet<SessionId> foreignIds;
    // Why a change of an archive opened read-only is refused, when not for damage.
    QString readOnlyMessage;
    // Saves being copied, and changes behind them, on their way to the writer.
    ArchiveSaveQueue saveQueue;
    // Sessions being read to open in tabs, and per read the tab to bring forward afterwards.
    QSet<SessionId> reopeningSessions;
    QHash<quint64, SessionId> focusAfterRead;
    // Reads wait there for the deletes and the clearing asked for before them.
    ArchiveReadScheduler reads;
    std::unique_ptr<WorkerThread> thread;
    ArchiveWorker* archiveWorker = nullptr;
    // The reader: sessions read back for tabs. Set `readCancel` to drop reads not begun.
    std::unique_ptr<WorkerThread> readThread;
    ArchiveWorker* archiveReader = nullptr;
    std::shared_ptr<std::atomic<bool>> readCancel;
    quint64 requests = 0;
    // The integrity check runs on a thread apart from the writer's, so that reading sessions
    // back does not queue behind a check of half a minute. Set `checkCancel` to stop it.
    std::unique_ptr<WorkerThread> checkThread;
    std::shared_ptr<std::atomic<bool>> checkCancel;
    quint64 checkNumber = 0; // of the check whose answer is awaited
    bool stopping = false; // the program is closing: nothing is shown any more
};
