// The session list page on its own, without the main window: fed through the real registry by real
// collectors, it asks for tabs, picks what to save, enables the compare button and clears.
#include "app/sessionlistmodel.h"
#include "app/sessionlistpage.h"
#include "look/styleengine.h"
#include "registry/mngrsessions.h"
#include "settings/languageengine.h"
#include "settings/settings.h"
#include "support/capturedriver.h"
#include "support/servicesfixture.h"

#include <QAbstractButton>
#include <QSet>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class tst_SessionListPage : public QObject, ServicesFixture
{
    Q_OBJECT

    std::unique_ptr<SessionListPage> page;
    std::unique_ptr<CaptureDriver> capture;
    QSet<SessionId> withTab;

    [[nodiscard]] QAbstractButton* button(const char* name) const
    {
        return page->findChild<QAbstractButton*>(QLatin1String(name));
    }
    // Selects the rows of these sessions, in this order, and no others.
    void select(const QList<SessionId>& ids)
    {
        page->flushSessionSelection();
        QItemSelectionModel* selection = page->table()->selectionModel();
        selection->clearSelection();
        const QAbstractItemModel* shown = page->table()->model();
        for (const SessionId id : ids) {
            for (int r = 0; r < shown->rowCount(); ++r) {
                const QModelIndex index = shown->index(r, 0);
                if (index.data(SessionListModel::kSessionIdRole).value<SessionId>() == id)
                    selection->select(index,
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
            }
        }
    }
    // Opens sessions 1 to `count`, each with one statement; the ids in `failedLogins` fail their
    // login.
    void open(int count, const QList<SessionId>& failedLogins = {})
    {
        for (int i = 1; i <= count; ++i) {
            const QString name = QStringLiteral("c%1").arg(i);
            capture->open(name, QStringLiteral("app"), QStringLiteral("shop"),
                          !failedLogins.contains(SessionId(i)));
            capture->query(name);
        }
    }

private slots:
    // Each batch of statements changes its session's counts; with the header's own
    // resize-to-contents mode every such change measured every column again, thousands of times
    // a second under load, and the window stopped answering while the statements queued up.
    // The columns are fitted at most every quarter of a second, and when rows come or go.
    void countsDoNotMeasureTheColumnsEachTime()
    {
        struct Counting : QStyledItemDelegate
        {
            using QStyledItemDelegate::QStyledItemDelegate;
            QSize sizeHint(const QStyleOptionViewItem& option,
                           const QModelIndex& index) const override
            {
                ++measured;
                return QStyledItemDelegate::sizeHint(option, index);
            }
            mutable int measured = 0;
        };
        auto* counting = new Counting(page.get());
        page->table()->setItemDelegateForColumn(SessionListModel::kQueriesColumn, counting);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        open(3);
        QTRY_VERIFY(counting->measured > 0); // fitted as the rows came
        counting->measured = 0;
        for (int i = 0; i < 300; ++i)
            capture->query(QStringLiteral("c%1").arg(1 + i % 3));
        QTRY_COMPARE(
            page->table()->model()->index(0, SessionListModel::kQueriesColumn).data().toInt()
                + page->table()->model()->index(1, SessionListModel::kQueriesColumn).data().toInt()
                + page->table()->model()->index(2, SessionListModel::kQueriesColumn).data().toInt(),
            303);
        // Before: every cell of the column for each change (900 here); now one fit of three
        // rows a quarter second at most, fewer than one measurement a change on any machine.
        QVERIFY2(counting->measured < 300, qPrintable(QString::number(counting->measured)));
        // And the column still follows its contents.
        QTRY_VERIFY(counting->measured > 0);
    }

    void init()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^(?!This plugin does not)")));
        QVERIFY(buildServices());
        page = std::make_unique<SessionListPage>(services(), nullptr);
        withTab.clear();
        page->setTabLookup([this](SessionId id) { return withTab.contains(id); });
        page->followRegistry(true);
        capture = std::make_unique<CaptureDriver>(*mngr);
    }

    void cleanup()
    {
        capture.reset();
        page.reset();
        resetServices();
    }

    void followsTheRegistryWhileAsked()
    {
        QSignalSpy added(page.get(), &SessionListPage::sessionAdded);
        QSignalSpy closed(page.get(), &SessionListPage::sessionClosed);
        QSignalSpy removed(page.get(), &SessionListPage::sessionRemoved);
        QSignalSpy errors(page.get(), &SessionListPage::connectErrorsChanged);
        open(1);
        capture->open(QStringLiteral("refused"), QStringLiteral("app"), QString(), false);
        QCOMPARE(added.size(), 2);
        QCOMPARE(added.at(1).at(0).value<SessionId>(), 2u);
        QCOMPARE(page->model()->rowCount(), 2);
        QCOMPARE(page->model()->index(0, 5).data().toString(), QStringLiteral("1"));
        QVERIFY(button("openTabSBtn")->isEnabled());
        capture->bye(QStringLiteral("refused"));
        QCOMPARE(closed.size(), 1);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(page->connectErrors(), 1u);

        page->followRegistry(false);
        capture->bye(QStringLiteral("c1"));
        QCOMPARE(closed.size(), 1);
        QCOMPARE(page->model()->index(0, 6).data(SessionListModel::kSessionStateRole).toBool(),
                 true);
        mngr->clearAllSessions();
        QCOMPARE(removed.size(), 0);
        QCOMPARE(page->model()->rowCount(), 2);
    }

    void tabRequests_data()
    {
        QTest::addColumn<QList<SessionId>>("selected");
        QTest::addColumn<QList<SessionId>>("tabs");
        QTest::addColumn<QList<SessionId>>("failedLogins");
        QTest::addColumn<QList<SessionId>>("requested");
        using Ids = QList<SessionId>;
        QTest::newRow("each selected session")
            << Ids {1, 2, 3} << Ids {} << Ids {} << Ids {1, 2, 3};
        QTest::newRow("in selection order") << Ids {3, 1} << Ids {} << Ids {} << Ids {3, 1};
        // The session with a tab has it brought forward; the ones after it are not opened.
        QTest::newRow("one has a tab") << Ids {1, 2, 3} << Ids {2} << Ids {} << Ids {1, 2};
        QTest::newRow("a failed login is skipped")
            << Ids {1, 2, 3} << Ids {} << Ids {2} << Ids {1, 3};
        QTest::newRow("nothing selected") << Ids {} << Ids {} << Ids {} << Ids {};
    }
    void tabRequests()
    {
        QFETCH(QList<SessionId>, selected);
        QFETCH(QList<SessionId>, tabs);
        QFETCH(QList<SessionId>, failedLogins);
        QFETCH(QList<SessionId>, requested);
        open(3, failedLogins);
        withTab = QSet<SessionId>(tabs.cbegin(), tabs.cend());
        select(selected);
        QSignalSpy asked(page.get(), &SessionListPage::sessionTabRequested);
        page->openTabSession();
        QList<SessionId> ids;
        for (const QList<QVariant>& signal : std::as_const(asked))
            ids << signal.at(0).value<SessionId>();
        QCOMPARE(ids, requested);
    }

    void saveStopsAtTheFirstSavedSession_data()
    {
        QTest::addColumn<QList<SessionId>>("saved");
        QTest::addColumn<QList<SessionId>>("toSave");
        using Ids = QList<SessionId>;
        QTest::newRow("none saved") << Ids {} << Ids {1, 2, 3};
        QTest::newRow("the second saved") << Ids {2} << Ids {1};
        QTest::newRow("the first saved") << Ids {1} << Ids {};
        QTest::newRow("the last saved") << Ids {3} << Ids {1, 2};
    }
    void saveStopsAtTheFirstSavedSession()
    {
        QFETCH(QList<SessionId>, saved);
        QFETCH(QList<SessionId>, toSave);
        open(3);
        for (const SessionId id : saved)
            page->setSessionSaved(id, true);
        select({1, 2, 3});
        QCOMPARE(page->selectedSessionIds(), (QList<SessionId> {1, 2, 3}));
        QCOMPARE(page->sessionsToSave(), toSave);
    }

    void compareButtonFollowsTheSelection_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("enabled");
        for (int rows = 0; rows <= 6; ++rows)
            QTest::addRow("%d rows", rows) << rows << (rows >= 2 && rows <= 5);
    }
    void compareButtonFollowsTheSelection()
    {
        QFETCH(int, rows);
        QFETCH(bool, enabled);
        open(6);
        QList<SessionId> ids;
        for (int i = 1; i <= rows; ++i)
            ids << SessionId(i);
        select(ids);
        QCOMPARE(button("btnCompareSessions")->isEnabled(), enabled);
    }

    // Rows of new sessions came in above the one the user picked and pushed it down, away from
    // the pointer, and the next new session took the selection from it. The picked row stays
    // selected, current and where it was on the screen while sessions arrive.
    void pickedRowStaysInPlaceAsSessionsArrive()
    {
        page->resize(700, 300);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        open(40);
        QTableView* view = page->table();
        const auto rowOf = [view](SessionId id) {
            const QAbstractItemModel* shown = view->model();
            for (int r = 0; r < shown->rowCount(); ++r) {
                if (shown->index(r, 0).data(SessionListModel::kSessionIdRole).value<SessionId>()
                    == id)
                    return shown->index(r, SessionListModel::kUserColumn);
            }
            return QModelIndex();
        };
        // The view lays its new rows out when the events of their arrival have run.
        QCoreApplication::processEvents();
        view->scrollTo(rowOf(20), QAbstractItemView::PositionAtCenter);
        QCoreApplication::processEvents();
        const QRect picked = view->visualRect(rowOf(20));
        QVERIFY(view->viewport()->rect().contains(picked.center()));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, picked.center());
        QCOMPARE(page->selectedSessionIds(), QList<SessionId> {20});
        for (int i = 41; i <= 45; ++i)
            capture->open(QStringLiteral("c%1").arg(i), QStringLiteral("app"), QString());
        QVERIFY(!page->selectionPending());
        QCOMPARE(view->visualRect(rowOf(20)), picked);
        QCOMPARE(page->selectedSessionIds(), QList<SessionId> {20});
        QCOMPARE(view->currentIndex().row(), rowOf(20).row());
    }

    // Counts sorted as text put 10 before 9.
    void countsSortByValue()
    {
        open(2);
        for (int i = 0; i < 8; ++i)
            capture->query(QStringLiteral("c1"));
        for (int i = 0; i < 9; ++i)
            capture->query(QStringLiteral("c2"));
        QAbstractItemModel* shown = page->table()->model();
        const auto queries = [shown](int row) {
            return shown->index(row, SessionListModel::kQueriesColumn).data().toString();
        };
        page->table()->sortByColumn(SessionListModel::kQueriesColumn, Qt::AscendingOrder);
        QTRY_COMPARE(queries(1), QStringLiteral("10"));
        QCOMPARE(queries(0), QStringLiteral("9"));
        page->table()->sortByColumn(SessionListModel::kQueriesColumn, Qt::DescendingOrder);
        QCOMPARE(queries(0), QStringLiteral("10"));
    }

    void clearEmptiesTheListAndTheHistory()
    {
        open(2, {2});
        capture->bye(QStringLiteral("c2"));
        select({1, 2});
        QVERIFY(button("btnCompareSessions")->isEnabled());
        QSignalSpy cleared(page.get(), &SessionListPage::cleared);
        QSignalSpy errors(page.get(), &SessionListPage::connectErrorsChanged);
        page->onClickClearSessionsBtn();
        QCOMPARE(cleared.size(), 1);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.at(0).at(0).toULongLong(), 0u);
        QCOMPARE(page->model()->rowCount(), 0);
        QCOMPARE(mngr->history().size(), 0u);
        for (const char* name :
             {"clearSessionsBtn", "saveBtn", "openTabSBtn", "btnCompareSessions"})
            QVERIFY2(!button(name)->isEnabled(), name);
    }
};

QTEST_MAIN(tst_SessionListPage)
#include "tst_sessionlistpage.moc"
