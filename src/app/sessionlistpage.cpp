#include "app/sessionlistpage.h"

#include "app/archivecontroller.h"
#include "app/mainwindowcells.h"
#include "app/sessionlistmodel.h"
#include "look/styleengine.h"
#include "look/tablestatusdelegate.h"
#include "registry/mngrsessions.h"
#include "sessionviews/archivewidget.h"
#include "sessionviews/comparewidget.h"
#include "settings/languageengine.h"
#include "settings/settings.h"
#include "ui_sessionlistpage.h"

#include <QHeaderView>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSortFilterProxyModel>

#include <algorithm>

namespace {

// Resizing to contents measures this many rows, so a long list does not cost a full scan.
constexpr int kResizePrecision = 64;
// How often at most the columns are fitted to changed counts.
constexpr int kFitMs = 250;

// A colour of the theme's sessions_tab section, or the fallback when the theme has none.
[[nodiscard]] QColor sessionsColor(const StyleEngine* se, const QString& key,
                                   const QColor& fallback)
{
    if (!se)
        return fallback;
    const QColor color(se->sessions_tab.value(key));
    return color.isValid() ? color : fallback;
}

} // namespace

SessionListPage::SessionListPage(const AppServices& services, ArchiveController* archive,
                                 QWidget* parent)
    : QWidget(parent), services(services), archive(archive),
      ui(std::make_unique<Ui_SessionListPage>())
{
    ui->setupUi(this);
    selectionTimer.setParent(this);
    selectionTimer.setObjectName(QStringLiteral("selectionTimer"));
    selectionTimer.setSingleShot(true);
    selectionTimer.setInterval(100);

    sessions = new SessionListModel(*services.le, this);
    SessionListModel::Look look;
    look.link = StyleEngine::linkColor();
    look.running = sessionsColor(services.se, QStringLiteral("text_performed_clr"), 0xd15257);
    look.finished = ui->tableSessions->palette().color(QPalette::WindowText);
    look.failedLogin
        = sessionsColor(services.se, QStringLiteral("row_connect_error_clr"), 0xeeeeee);
    look.font = ui->tableSessions->font();
    sessions->setLook(look);
    proxy = new QSortFilterProxyModel(this);
    proxy->setDynamicSortFilter(true);
    proxy->setSortRole(SessionListModel::kSortRole);
    proxy->setSourceModel(sessions);

    // Newest session first.
    QTableView* view = ui->tableSessions;
    view->setModel(proxy);
    QHeaderView* header = view->horizontalHeader();
    // Columns follow their contents, but not through the header's resize-to-contents mode: that
    // one measures every column again on each change of a row, and the counts of the sessions
    // change with each batch of statements, thousands of times a second under load, which kept
    // the window from answering while the statements queued up. They are fitted at most every
    // kFitMs instead, and at once when rows come or go.
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setSectionResizeMode(SessionListModel::kSavedColumn, QHeaderView::Stretch);
    header->setResizeContentsPrecision(kResizePrecision);
    header->setSectionResizeMode(SessionListModel::kStatusColumn, QHeaderView::Fixed);
    header->resizeSection(SessionListModel::kStatusColumn, 22);
    view->sortByColumn(SessionListModel::kIdColumn, Qt::DescendingOrder);
    view->setItemDelegateForColumn(SessionListModel::kStatusColumn, new TableStatusDelegate(this));
    view->setItemDelegateForColumn(SessionListModel::kIdColumn, new SessionColorDelegate(view));
    view->setFocus(Qt::OtherFocusReason);

    // A choice of the user's own cancels the selection that waits.
    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (rowsChanging)
            return;
        pendingSelection = QPersistentModelIndex();
        selectionTimer.stop();
        updateSessionSelection();
    });
    connect(view, &QAbstractItemView::pressed, this, [this] {
        pendingSelection = QPersistentModelIndex();
        selectionTimer.stop();
    });
    connect(view, &QAbstractItemView::doubleClicked, this, &SessionListPage::openTabSession);
    connect(&selectionTimer, &QTimer::timeout, this, &SessionListPage::flushSessionSelection);
    fitTimer.setSingleShot(true);
    fitTimer.setInterval(kFitMs);
    connect(&fitTimer, &QTimer::timeout, this, &SessionListPage::fitColumns);
    connect(proxy, &QAbstractItemModel::dataChanged, this, [this] {
        if (!fitTimer.isActive())
            fitTimer.start();
    });
    for (auto rowsChanged : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(proxy, rowsChanged, this, &SessionListPage::fitColumns);
    connect(proxy, &QAbstractItemModel::modelReset, this, &SessionListPage::fitColumns);
    // The list's own rows: the proxy reports no change of rows it has not mapped yet.
    for (auto rowsChanged : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(sessions, rowsChanged, this, &SessionListPage::enableClear);
    connect(sessions, &QAbstractItemModel::modelReset, this, &SessionListPage::enableClear);
    connect(ui->openTabSBtn, &QAbstractButton::clicked, this, &SessionListPage::openTabSession);
    connect(ui->saveBtn, &QAbstractButton::clicked, this, &SessionListPage::onClickSaveBtn);
    connect(ui->clearSessionsBtn, &QAbstractButton::clicked, this,
            &SessionListPage::onClickClearSessionsBtn);
    for (QPushButton* button :
         {ui->saveBtn, ui->btnCompareSessions, ui->openTabSBtn, ui->clearSessionsBtn})
        StyleEngine::styleActionButton(button);

    // A PostgreSQL session's capture status is followed whether or not profiling is on.
    if (services.mngr)
        connect(services.mngr, &MngrSessions::metadataChanged, this,
                &SessionListPage::onMetadataChanged);
    if (archive) {
        connect(archive, &ArchiveController::sessionSaved, this, [this](SessionId id) {
            setSessionSaved(id, true);
            ui->tableSessions->setFocus(Qt::OtherFocusReason);
        });
        connect(archive, &ArchiveController::sessionsDeleted, this,
                [this](const QList<SessionId>& ids) {
                    for (const SessionId id : ids)
                        setSessionSaved(id, false);
                });
        connect(archive, &ArchiveController::archiveCleared, this, [this] {
            for (int row = 0; row < sessions->rowCount(); ++row)
                setSessionSaved(sessions->sessionId(row), false);
        });
    }
    changeLanguage();
}

SessionListPage::~SessionListPage() = default;

void SessionListPage::fitColumns()
{
    fitTimer.stop();
    QTableView* view = ui->tableSessions;
    for (int column = 0; column < SessionListModel::kColumns; ++column) {
        if (column != SessionListModel::kSavedColumn && column != SessionListModel::kStatusColumn)
            view->resizeColumnToContents(column);
    }
}

QTableView* SessionListPage::table() const
{
    return ui->tableSessions;
}

void SessionListPage::setTabLookup(std::function<bool(SessionId)> lookup)
{
    hasTab = std::move(lookup);
}

void SessionListPage::followRegistry(bool follow)
{
    MngrSessions* mngr = services.mngr;
    if (!mngr || follow == followingRegistry)
        return;
    followingRegistry = follow;
    if (follow) {
        connect(mngr, &MngrSessions::addSession, this, &SessionListPage::addSession);
        connect(mngr, &MngrSessions::setDbName, this, &SessionListPage::setDbName);
        connect(mngr, &MngrSessions::closeSession, this, &SessionListPage::closeSession);
        connect(mngr, &MngrSessions::newQueriesSession, this, &SessionListPage::updateSession);
        connect(mngr, &MngrSessions::queriesNotKeptSession, this, &SessionListPage::updateNotKept);
        connect(mngr, &MngrSessions::removeSession, this, &SessionListPage::removeSession);
        return;
    }
    disconnect(mngr, &MngrSessions::addSession, this, &SessionListPage::addSession);
    disconnect(mngr, &MngrSessions::setDbName, this, &SessionListPage::setDbName);
    disconnect(mngr, &MngrSessions::closeSession, this, &SessionListPage::closeSession);
    disconnect(mngr, &MngrSessions::newQueriesSession, this, &SessionListPage::updateSession);
    disconnect(mngr, &MngrSessions::queriesNotKeptSession, this, &SessionListPage::updateNotKept);
    disconnect(mngr, &MngrSessions::removeSession, this, &SessionListPage::removeSession);
}

void SessionListPage::addSession(unsigned long id)
{
    const SessionData* data = services.mngr ? services.mngr->sessionById(id) : nullptr;
    if (!data)
        return;
    // The oldest row added makes room, whatever the view's order. A cap below 1 counts as 1.
    const int cap = std::max(services.settings->maxSessions, 1);
    const bool follow = followsNewest();
    QTableView* view = ui->tableSessions;
    // A row the user picked stays where it is on the screen while rows come and go around it.
    const QPersistentModelIndex picked(follow ? QModelIndex() : pickedRow());
    const int pickedAt
        = picked.isValid() ? view->verticalHeader()->sectionPosition(picked.row()) : 0;
    const int pickedRowBefore = picked.row();
    {
        const QScopedValueRollback changing(rowsChanging, true);
        if (sessions->rowCount() >= cap)
            sessions->removeRows(0, sessions->rowCount() - cap + 1);
        sessions->appendSession(*data);
    }
    if (picked.isValid())
        keepInPlace(picked, pickedRowBefore, pickedAt);
    const int rows = sessions->rowCount();
    if (follow) {
        pendingSelection = QPersistentModelIndex(sessions->index(rows - 1, 0));
        // The first session is selected at once; a burst of them once, on the newest.
        if (rows == 1)
            flushSessionSelection();
        else if (!selectionTimer.isActive())
            selectionTimer.start();
    }

    emit sessionAdded(id);

    if (rows == 1) {
        ui->saveBtn->setEnabled(true);
        ui->openTabSBtn->setEnabled(true);
    }
}

void SessionListPage::setDbName(unsigned long id, QString name)
{
    sessions->setDatabase(id, name);
}

void SessionListPage::closeSession(unsigned long id)
{
    if (sessions->rowCount() == 0)
        return;
    const SessionData* data = services.mngr ? services.mngr->sessionById(id) : nullptr;
    if (!data)
        return;
    if (sessions->finish(*data) && !data->auth) {
        ++connectErrorCount;
        emit connectErrorsChanged(connectErrorCount);
    }
    emit sessionClosed(id);
}

void SessionListPage::enableClear()
{
    ui->clearSessionsBtn->setEnabled(canClear());
}

bool SessionListPage::canClear() const
{
    return sessions->rowCount() > 0;
}

bool SessionListPage::canSave() const
{
    return sessions->hasSessionToSave();
}

void SessionListPage::removeSession(unsigned long id)
{
    if (const int row = sessions->rowOf(id); row >= 0) {
        const QScopedValueRollback changing(rowsChanging, true);
        sessions->removeRow(row);
    }
    emit sessionRemoved(id);
}

void SessionListPage::updateSession(unsigned long id, unsigned int first, unsigned int count)
{
    const SessionData* data = services.mngr ? services.mngr->sessionById(id) : nullptr;
    if (!data)
        return;
    const std::size_t end = std::min(std::size_t(first) + count, data->queries.size());
    bool failed = false;
    for (std::size_t i = first; i < end && !failed; ++i)
        failed = data->queries[i]->error;
    sessions->updateCounts(*data, failed);
}

void SessionListPage::updateNotKept(unsigned long id, unsigned int /*count*/)
{
    if (services.mngr)
        sessions->setNotKept(id, services.mngr->notKeptCount(id));
}

void SessionListPage::onMetadataChanged(unsigned long id)
{
    const MngrSessions* mngr = services.mngr;
    const int pos = mngr->getSessionIndex(id);
    if (pos < 0)
        return;
    const SessionData* data = mngr->getSessionData(unsigned(pos));
    if (!data)
        return;
    sessions->markUnavailable(*data);
    emit sessionCaptureChanged(id);
}

void SessionListPage::setHighlightSession(SessionId id, bool bold, bool readBack)
{
    // A session read back from the archive has its archived id, which may be the number of
    // another session of this run: its row is the one of the session it was saved from, if any.
    const SessionId listed = !readBack ? id : archive ? archive->sessionOfArchived(id) : 0;
    if (listed != 0)
        sessions->setBold(listed, bold);
    // A saved session is marked in the archive panel too, whether or not the list still has its
    // row (a reopened saved session has none).
    if (archive)
        archive->markTab(id, readBack, bold);
}

bool SessionListPage::followsNewest() const
{
    // A selection of the newest row waits: the rows since then are part of the same burst.
    if (pendingSelection.isValid())
        return true;
    const QModelIndexList selected = ui->tableSessions->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return true;
    return selected.size() == 1
        && proxy->mapToSource(selected.first()).row() == sessions->rowCount() - 1;
}

QModelIndex SessionListPage::pickedRow() const
{
    const QItemSelectionModel* selection = ui->tableSessions->selectionModel();
    const QModelIndex current = selection->currentIndex();
    if (current.isValid() && selection->isRowSelected(current.row(), current.parent()))
        return current;
    const QModelIndexList selected = selection->selectedRows();
    return selected.isEmpty() ? QModelIndex() : selected.first();
}

void SessionListPage::keepInPlace(const QPersistentModelIndex& row, int rowBefore,
                                  int positionBefore)
{
    QTableView* view = ui->tableSessions;
    if (!row.isValid() || !view->isVisible())
        return;
    QScrollBar* bar = view->verticalScrollBar();
    // The scroll range follows the new rows only once the view has laid them out.
    view->doItemsLayout();
    if (view->verticalScrollMode() == QAbstractItemView::ScrollPerPixel)
        bar->setValue(bar->value() + view->verticalHeader()->sectionPosition(row.row())
                      - positionBefore);
    else
        bar->setValue(bar->value() + row.row() - rowBefore);
}

void SessionListPage::flushSessionSelection()
{
    selectionTimer.stop();
    if (!pendingSelection.isValid())
        return;
    const QModelIndex index = proxy->mapFromSource(pendingSelection);
    pendingSelection = QPersistentModelIndex();
    if (!index.isValid())
        return;
    QTableView* view = ui->tableSessions;
    QItemSelectionModel* selection = view->selectionModel();
    const auto flags = QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
    // The current row moves with the selection: the focus frame and the keyboard go with it.
    if (view->isVisible()) {
        selection->setCurrentIndex(index, flags);
        view->scrollTo(index, QAbstractItemView::EnsureVisible);
        return;
    }
    const bool wasBlocked = selection->blockSignals(true);
    selection->setCurrentIndex(index, flags);
    updateSessionSelection();
    selection->blockSignals(wasBlocked);
}

void SessionListPage::onTabChanged()
{
    QTableView* view = ui->tableSessions;
    if (pendingSelection.isValid())
        flushSessionSelection();
    else if (view->isVisible() && view->currentIndex().isValid())
        view->scrollTo(view->currentIndex(), QAbstractItemView::EnsureVisible);
}

void SessionListPage::updateSessionSelection()
{
    const auto rows = ui->tableSessions->selectionModel()->selectedRows().size();
    ui->btnCompareSessions->setEnabled(rows >= 2 && rows <= 5);
}

QList<SessionId> SessionListPage::selectedSessionIds()
{
    flushSessionSelection();
    // The list selects whole rows.
    QList<SessionId> ids;
    const QModelIndexList selected = ui->tableSessions->selectionModel()->selectedRows();
    for (const QModelIndex& index : selected)
        ids << sessions->sessionId(proxy->mapToSource(index).row());
    return ids;
}

void SessionListPage::openTabSession()
{
    for (const SessionId id : selectedSessionIds()) {
        const SessionData* data = services.mngr ? services.mngr->sessionById(id) : nullptr;
        // Sessions without a successful login cannot be opened.
        if (!data || !data->auth)
            continue;
        const bool shown = hasTab && hasTab(id);
        emit sessionTabRequested(id);
        if (shown)
            return;
    }
}

QList<SessionId> SessionListPage::sessionsToSave()
{
    QList<SessionId> ids;
    for (const SessionId id : selectedSessionIds()) {
        // Already in the archive: the save stops here, the sessions before it stay saved and the
        // ones after it are not looked at.
        if (sessions->isSaved(id))
            break;
        ids << id;
    }
    return ids;
}

void SessionListPage::setSessionSaved(SessionId id, bool saved)
{
    sessions->setSaved(id, saved);
}

void SessionListPage::onClickSaveBtn()
{
    if (archive)
        archive->save(sessionsToSave());
}

void SessionListPage::on_btnCompareSessions_clicked()
{
    QList<SessionQueries> compared;
    for (const SessionId id : selectedSessionIds()) {
        const SessionData* data = services.mngr ? services.mngr->sessionById(id) : nullptr;
        if (!data)
            continue;
        SessionQueries session;
        session.id = sessionIdText(id);
        session.queries.reserve(qsizetype(data->queries.size()));
        for (const auto& query : data->queries)
            session.queries << query->query.toString();
        compared << session;
    }
    // Sessions the registry dropped since the selection are left out; the others are compared
    // however few remain.
    CompareWidget compare(
        services, compared,
        languageEngine::text(services.le->compareTexts, QStringLiteral("title_str")), this);
    compare.exec();
}

MemoryNotice::SessionList SessionListPage::memoryNoticeActions(std::function<void()> show)
{
    const QPointer<SessionListPage> page(this);
    return {[page] { return page && page->canSave(); }, [page] { return page && page->canClear(); },
            std::move(show),
            [page] {
                if (page)
                    page->onClickClearSessionsBtn();
            }};
}

void SessionListPage::onClickClearSessionsBtn()
{
    sessions->clear();
    if (services.mngr)
        services.mngr->clearAllSessions();
    ui->saveBtn->setEnabled(false);
    ui->openTabSBtn->setEnabled(false);
    connectErrorCount = 0;
    emit connectErrorsChanged(connectErrorCount);
    emit cleared();
}

void SessionListPage::applyRowCap()
{
    const int keep = std::max(services.settings->maxSessions, 1);
    if (sessions->rowCount() > keep)
        sessions->removeRows(0, sessions->rowCount() - keep);
}

void SessionListPage::changeLanguage()
{
    const languageEngine* le = services.le;
    ui->clearSessionsBtn->setText(le->sessions(QStringLiteral("clear_all_btn")));
    ui->saveBtn->setText(le->sessions(QStringLiteral("save_session_btn")));
    ui->btnCompareSessions->setText(le->sessions(QStringLiteral("compare_btn")));
    ui->openTabSBtn->setText(le->sessions(QStringLiteral("open_tab_btn")));
    sessions->retranslate();
    fitColumns();
}
