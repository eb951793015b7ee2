// What the main window does with the flow page's requests, offscreen: a statement opens in its
// session's tab, or in a new SQL editor tab by engine family. The page's own actions (copy,
// filter, export) are tested with the page alone (tst_flowpage).
#include "app/flowpage.h"
#include "app/tabwidget.h"
#include "look/sortfilterproxymodel.h"
#include "sessionviews/sessionwidget.h"
#include "support/flowcases.h"
#include "support/modaldriver.h"
#include "support/windowfixture.h"

#include <QTableView>
#include <QTest>

class tst_FlowActions : public QObject
{
    Q_OBJECT

    WindowFixture f;

    [[nodiscard]] FlowPage* page() const { return f.window->flow(); }
    [[nodiscard]] SortFilterProxyModel* proxy() const { return page()->proxy(); }
    [[nodiscard]] TabWidget* tabs() const
    {
        return f.window->findChild<TabWidget*>(QStringLiteral("tabWidget"));
    }
    // Statements of one connection that has ended.
    void session(const QString& name, const QList<CapturedStatement>& statements, bool auth = true)
    {
        f.capture->open(name, QStringLiteral("app"), QStringLiteral("shop"), auth);
        if (!statements.isEmpty())
            f.capture->batch(name, statements);
        f.capture->bye(name);
        page()->flushFlow();
    }
    static CapturedStatement statement(const QString& sql, bool error = false,
                                       const QString& mode = QStringLiteral("simple"))
    {
        CapturedStatement s;
        s.sql = sql;
        s.error = error;
        s.mode = mode;
        return s;
    }
    // The proxy row showing statement `index` of session `id`.
    [[nodiscard]] int flowRow(int id, int index) const
    {
        for (int r = 0; r < proxy()->rowCount(); ++r) {
            if (proxy()->index(r, 1).data().toString().toInt() == id
                && proxy()->index(r, 8).data().toInt() == index)
                return r;
        }
        return -1;
    }
    void makeCurrent(int row)
    {
        page()->table()->selectionModel()->setCurrentIndex(proxy()->index(row, 0),
                                                           QItemSelectionModel::ClearAndSelect
                                                               | QItemSelectionModel::Rows);
    }

private slots:
    void init()
    {
        failOnUnexpectedWarnings();
        QVERIFY(f.build());
        f.window->show();
        f.window->onClickStartBtn();
    }

    void cleanup() { f.reset(); }

    void doubleClickOpensTheStatementInItsSessionTab()
    {
        session(QStringLiteral("a"),
                {statement(QStringLiteral("SELECT 1")), statement(QStringLiteral("SELECT 2")),
                 statement(QStringLiteral("SELECT 3"))});
        const int opened = tabs()->count();
        emit page()->table()->doubleClicked(proxy()->index(flowRow(1, 1), 3));
        QCOMPARE(tabs()->count(), opened + 1);
        auto* view = qobject_cast<SessionWidget*>(tabs()->currentWidget());
        QVERIFY(view);
        QCOMPARE(view->sessionId, 1u);
        QString text;
        QString db;
        QVERIFY(view->statementForEditor(&text, &db));
        QCOMPARE(text, QStringLiteral("SELECT 2"));

        // Again, on another statement of the same session: the tab is reused.
        tabs()->setCurrentIndex(0);
        emit page()->table()->doubleClicked(proxy()->index(flowRow(1, 2), 0));
        QCOMPARE(tabs()->count(), opened + 1);
        QCOMPARE(tabs()->currentWidget(), view);
        QVERIFY(view->statementForEditor(&text, &db));
        QCOMPARE(text, QStringLiteral("SELECT 3"));
        emit page()->table()->doubleClicked(QModelIndex());
        QCOMPARE(tabs()->count(), opened + 1);
    }

    void doubleClickIgnoresFailedLoginsAndGoneSessions()
    {
        session(QStringLiteral("a"), {statement(QStringLiteral("SELECT 1"))}, false);
        session(QStringLiteral("b"), {statement(QStringLiteral("SELECT 2"))});
        f.window->onClickStartBtn(); // profiling off: the flow keeps the rows
        f.mngr->clearAllSessions();
        const int opened = tabs()->count();
        for (int r = 0; r < proxy()->rowCount(); ++r)
            emit page()->table()->doubleClicked(proxy()->index(r, 3));
        QCOMPARE(tabs()->count(), opened);
    }

    void editorOpensOnlyForItsEngineFamily_data() { flowcases::editorEngineFamilyData(); }
    void editorOpensOnlyForItsEngineFamily()
    {
        QFETCH(Engine, profileType);
        QFETCH(QString, mode);
        QFETCH(bool, opens);
        session(QStringLiteral("a"), {statement(QStringLiteral("SELECT 1"), false, mode)});
        f.settings->current()->dbType = profileType;
        makeCurrent(0);
        for (const EditorCommand command : {EditorCommand::Execute, EditorCommand::Explain}) {
            const int before = tabs()->count();
            page()->openFlowStatementInEditor(command);
            QCOMPARE(tabs()->count(), before + (opens ? 1 : 0));
        }
    }
};

QTEST_MAIN(tst_FlowActions)
#include "tst_flowactions.moc"
