// The flow page's actions with the main window offscreen: opening a statement in its session's
// tab, copying, opening in an editor by engine family, filtering and exporting the rows shown.
#include "app/flowmodel.h"
#include "look/sortfilterproxymodel.h"
#include "sessionviews/sessionwidget.h"
#include "support/modaldriver.h"
#include "support/windowfixture.h"
#include "ui_mainwindow.h"

#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

class tst_FlowActions : public QObject
{
    Q_OBJECT

    WindowFixture f;

    [[nodiscard]] Ui_MainWindow* ui() const { return f.window->ui.get(); }
    [[nodiscard]] SortFilterProxyModel* proxy() const { return f.window->flowProxy; }
    // Statements of one connection that has ended.
    void session(const QString& name, const QList<CapturedStatement>& statements, bool auth = true)
    {
        f.capture->open(name, QStringLiteral("app"), QStringLiteral("shop"), auth);
        if (!statements.isEmpty())
            f.capture->batch(name, statements);
        f.capture->bye(name);
        f.window->flushFlow();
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
    [[nodiscard]] QStringList shownStatements() const
    {
        QStringList texts;
        for (int r = 0; r < proxy()->rowCount(); ++r)
            texts << proxy()->index(r, 3).data(MainWindow::kFlowTextRole).toString();
        texts.sort();
        return texts;
    }
    void makeCurrent(int row)
    {
        ui()->flowTable->selectionModel()->setCurrentIndex(proxy()->index(row, 0),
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
        const int tabs = ui()->tabWidget->count();
        emit ui()->flowTable->doubleClicked(proxy()->index(flowRow(1, 1), 3));
        QCOMPARE(ui()->tabWidget->count(), tabs + 1);
        auto* view = qobject_cast<SessionWidget*>(ui()->tabWidget->currentWidget());
        QVERIFY(view);
        QCOMPARE(view->sessionId, 1u);
        QString text;
        QString db;
        QVERIFY(view->statementForEditor(&text, &db));
        QCOMPARE(text, QStringLiteral("SELECT 2"));

        // Again, on another statement of the same session: the tab is reused.
        ui()->tabWidget->setCurrentIndex(0);
        emit ui()->flowTable->doubleClicked(proxy()->index(flowRow(1, 2), 0));
        QCOMPARE(ui()->tabWidget->count(), tabs + 1);
        QCOMPARE(ui()->tabWidget->currentWidget(), view);
        QVERIFY(view->statementForEditor(&text, &db));
        QCOMPARE(text, QStringLiteral("SELECT 3"));
        emit ui()->flowTable->doubleClicked(QModelIndex());
        QCOMPARE(ui()->tabWidget->count(), tabs + 1);
    }

    void doubleClickIgnoresFailedLoginsAndGoneSessions()
    {
        session(QStringLiteral("a"), {statement(QStringLiteral("SELECT 1"))}, false);
        session(QStringLiteral("b"), {statement(QStringLiteral("SELECT 2"))});
        f.window->onClickStartBtn(); // profiling off: the flow keeps the rows
        f.mngr->clearAllSessions();
        const int tabs = ui()->tabWidget->count();
        for (int r = 0; r < proxy()->rowCount(); ++r)
            emit ui()->flowTable->doubleClicked(proxy()->index(r, 3));
        QCOMPARE(ui()->tabWidget->count(), tabs);
    }

    void copyPutsThePreviewOnTheClipboard()
    {
        session(QStringLiteral("a"), {statement(QStringLiteral("SELECT 'é'\n  FROM t"))});
        makeCurrent(0);
        QGuiApplication::clipboard()->clear();
        ui()->btnCopy->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("SELECT 'é'\n  FROM t"));
    }

    void editorOpensOnlyForItsEngineFamily_data()
    {
        QTest::addColumn<Engine>("profileType");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("opens");
        QTest::newRow("MariaDB statement, MariaDB profile") << Engine::MariaDB << "simple" << true;
        QTest::newRow("MariaDB statement, MySQL profile")
            << Engine::MySQL << "mysql-prepared" << true;
        QTest::newRow("MariaDB statement, PostgreSQL profile")
            << Engine::PostgreSQL << "simple" << false;
        QTest::newRow("incomplete prepared statement")
            << Engine::MariaDB << "mysql-prepared-incomplete" << false;
    }
    void editorOpensOnlyForItsEngineFamily()
    {
        QFETCH(Engine, profileType);
        QFETCH(QString, mode);
        QFETCH(bool, opens);
        session(QStringLiteral("a"), {statement(QStringLiteral("SELECT 1"), false, mode)});
        f.settings->current()->dbType = profileType;
        makeCurrent(0);
        for (QPushButton* button : {ui()->btnExecute, ui()->btnExplay}) {
            const int tabs = ui()->tabWidget->count();
            f.window->openFlowStatementInEditor(button == ui()->btnExecute ? 1 : 2);
            QCOMPARE(ui()->tabWidget->count(), tabs + (opens ? 1 : 0));
        }
    }

    void filterByType_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QStringList>("shown");
        const QStringList all {"CREATE TABLE t (a int)", "DELETE FROM t", "SELECT * FROM t",
                               "select broken", "show tables"};
        QTest::newRow("all") << 0 << "" << all;
        QTest::newRow("read") << 1 << ""
                              << QStringList {"SELECT * FROM t", "select broken", "show tables"};
        QTest::newRow("write") << 2 << ""
                               << QStringList {"CREATE TABLE t (a int)", "DELETE FROM t"};
        QTest::newRow("errors") << 3 << "" << QStringList {"select broken"};
        QTest::newRow("read with keyword") << 1 << "TABLES" << QStringList {"show tables"};
    }
    void filterByType()
    {
        QFETCH(int, type);
        QFETCH(QString, keyword);
        QFETCH(QStringList, shown);
        session(QStringLiteral("a"),
                {statement(QStringLiteral("CREATE TABLE t (a int)")),
                 statement(QStringLiteral("DELETE FROM t")),
                 statement(QStringLiteral("SELECT * FROM t")),
                 statement(QStringLiteral("select broken"), true),
                 statement(QStringLiteral("show tables"))});
        QVERIFY(ui()->btnFilter->isEnabled());
        ModalDriver driver;
        driver.expectDialog(QStringLiteral("Filter"), [&](QDialog* d) {
            const QList<QRadioButton*> radios = d->findChildren<QRadioButton*>();
            QCOMPARE(radios.size(), 4);
            const char* names[] = {"rbAll", "rbRead", "rbWrite", "rbError"};
            for (QRadioButton* radio : radios) {
                if (radio->objectName() == QLatin1String(names[type]))
                    radio->setChecked(true);
            }
            d->findChild<QLineEdit*>()->setText(keyword);
            d->accept();
        });
        ui()->btnFilter->click();
        TESSIVO_VERIFY_MODALS(driver);
        QVERIFY(ui()->btnFilter->isChecked());
        QCOMPARE(shownStatements(), shown);
        QCOMPARE(f.window->flowFilterType, type);
        // Unchecked: every row again, the choice remembered.
        ui()->btnFilter->click();
        QCOMPARE(proxy()->rowCount(), 5);
        QCOMPARE(f.window->flowFilterType, type);
        QCOMPARE(f.window->flowFilterKeyword, keyword);
    }

    void cancelledFilterLeavesTheRows()
    {
        session(
            QStringLiteral("a"),
            {statement(QStringLiteral("SELECT 1")), statement(QStringLiteral("DELETE FROM t"))});
        ModalDriver driver;
        driver.expectDialog(QStringLiteral("Filter"), [](QDialog* d) { d->reject(); });
        ui()->btnFilter->click();
        TESSIVO_VERIFY_MODALS(driver);
        QVERIFY(!ui()->btnFilter->isChecked());
        QCOMPARE(proxy()->rowCount(), 2);
    }

    void exportWritesTheRowsShown()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
        CapturedStatement quoted = statement(QStringLiteral("SELECT \"a\" FROM t"));
        quoted.elapsedMs = 0.25;
        quoted.rows = 3;
        CapturedStatement slow = statement(QStringLiteral("SELECT 2"));
        slow.elapsedMs = 12.7;
        session(QStringLiteral("a"), {quoted, slow});
        ui()->flowTable->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        ModalDriver driver;
        driver.expectDialog(
            languageEngine::text(f.le->exportTexts, QStringLiteral("export_title")),
            [](QDialog* d) { d->findChild<QPushButton*>(QStringLiteral("pbExport"))->click(); });
        ui()->btnExport->click();
        TESSIVO_VERIFY_MODALS(driver);
        qputenv("HOME", oldHome);
        QFile file(home.filePath(QStringLiteral("flow.csv")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString csv = QString::fromUtf8(file.readAll());
        // Quoted once, as CSV wants: the statement's own quotes doubled, nothing more.
        QVERIFY2(csv.contains(QStringLiteral("\"SELECT \"\"a\"\" FROM t\"")), qPrintable(csv));
        QVERIFY2(!csv.contains(QStringLiteral("\"\"\"\"")), qPrintable(csv));
        // Times as the table shows them.
        QVERIFY2(csv.contains(QStringLiteral("\"0.25\"")), qPrintable(csv));
        QVERIFY2(csv.contains(QStringLiteral("\"12.7\"")), qPrintable(csv));
        QVERIFY2(csv.contains(QStringLiteral("0000001")), qPrintable(csv));
        // The flow page says where the rows went.
        QCOMPARE(
            ui()->lbFlowExport->text(),
            QStringLiteral("Exported 2 rows to %1").arg(QDir::toNativeSeparators(file.fileName())));
    }

    void exportKeepsEveryDigit_data()
    {
        QTest::addColumn<double>("elapsedMs");
        QTest::addColumn<double>("responseKb");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("received");
        // In the table's locale, English here: a decimal point, no group separator (as shown).
        QTest::newRow("below 1 ms") << 0.25 << 0.2 << "0.25"
                                    << "0.2";
        QTest::newRow("the fault: 8.381 was written 8") << 8.381 << 1.5 << "8.381"
                                                        << "1.5";
        QTest::newRow("2.763 was written 3") << 2.763 << 0.0 << "2.763"
                                             << "0";
        QTest::newRow("thousands keep their decimals") << 1234.567 << 123456.789 << "1234.567"
                                                       << "123456.789";
        QTest::newRow("rounded to the table's three decimals") << 5.0004 << 1000000.0 << "5"
                                                               << "1000000";
    }
    // Regression: times of 1 ms and more were exported as whole milliseconds.
    void exportKeepsEveryDigit()
    {
        QFETCH(double, elapsedMs);
        QFETCH(double, responseKb);
        QFETCH(QString, time);
        QFETCH(QString, received);
        CapturedStatement s = statement(QStringLiteral("SELECT 1"));
        s.elapsedMs = elapsedMs;
        s.responseKb = responseKb;
        session(QStringLiteral("a"), {s});
        ui()->flowTable->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        const QList<QList<QString>> rows = f.window->flowExportRows();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().at(3), time);
        QCOMPARE(rows.first().at(4), received);
    }
};

QTEST_MAIN(tst_FlowActions)
#include "tst_flowactions.moc"
