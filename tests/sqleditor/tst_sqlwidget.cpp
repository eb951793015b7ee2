#include "app/mainwindow.h"
#include "services/workerthreads.h"
#include "settings/databaseconnection.h"
#include "settings/languageengine.h"
#include "settings/settings.h"
#include "sqleditor/codeeditor.h"
#include "sqleditor/responsewidget.h"
#include "sqleditor/sqlresultmodel.h"
#include "sqleditor/sqlwidget.h"
#include "support/modaldriver.h"
#include "support/testservers.h"
#include "support/windowfixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QFile>
#include <QGraphicsRectItem>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardItemModel>
#include <QTableView>
#include <QTableWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

namespace {

// Replies of the test servers come within this; SELECT SLEEP and the like are not used here.
constexpr int kReplyTimeoutMs = 20000;

// Settings on a temporary data directory whose current profile is the one given, and a language
// engine over two languages: the shipped English and "other", whose editor texts differ.
struct Services
{
    explicit Services(const Profile& profile)
    {
        qputenv("ORVO_PROFILE_DATA_DIR", QFile::encodeName(dataDir.path()));
        settings = std::make_unique<Settings>();
        if (settings->current())
            *settings->current() = profile;
        QFile english(QCoreApplication::applicationDirPath()
                      + QStringLiteral("/languages/english.lng"));
        if (!english.open(QIODevice::ReadOnly))
            qWarning("no english.lng beside the test");
        const QByteArray text = english.readAll();
        QByteArray other = text;
        other.replace("<execute_tab_title>Result<", "<execute_tab_title>Ergebnis<");
        other.replace("<explain_tab_title>Explain<", "<explain_tab_title>Plan<");
        other.replace("<num_col>#<", "<num_col>Nr<");
        other.replace("<error_str>Error<", "<error_str>Fehler<");
        other.replace("<pg_single_explain>", "<pg_single_explain>Nur eine: ");
        QFile e(languages.filePath(QStringLiteral("english.lng")));
        QFile o(languages.filePath(QStringLiteral("other.lng")));
        if (!e.open(QIODevice::WriteOnly) || e.write(text) != text.size()
            || !o.open(QIODevice::WriteOnly) || o.write(other) != other.size())
            qWarning("cannot write the test languages");
        e.close();
        o.close();
        le = std::make_unique<languageEngine>(settings.get(), nullptr, languages.path());
        (void)le->loadLanguage(QStringLiteral("english"));
        services.le = le.get();
        services.settings = settings.get();
        services.workers = &workers;
    }
    ~Services() { qunsetenv("ORVO_PROFILE_DATA_DIR"); }

    WorkerThreads workers;
    QTemporaryDir dataDir;
    QTemporaryDir languages;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<languageEngine> le;
    AppServices services;
};

Profile serverProfile(Engine server)
{
    return TestServers::profile(server);
}

// A MariaDB profile whose port refuses connections at once.
Profile unreachableProfile()
{
    QTcpServer listener;
    (void)listener.listen(QHostAddress::LocalHost, 0);
    Profile p;
    p.dbType = Engine::MariaDB;
    p.host = QStringLiteral("127.0.0.1");
    p.port = listener.serverPort();
    p.user = QStringLiteral("nobody");
    listener.close();
    return p;
}

template<typename T>
T* child(QWidget* w, const char* name)
{
    return w->findChild<T*>(QLatin1String(name));
}

QString logCell(QWidget* w, int row, int column)
{
    const QTableWidgetItem* item = child<QTableWidget>(w, "tableLog")->item(row, column);
    return item ? item->text() : QStringLiteral("<none>");
}

QString firstCell(QWidget* page)
{
    auto* view = qobject_cast<QTableView*>(page);
    if (!view)
        view = page->findChild<QTableView*>();
    if (!view || !view->model())
        return QString();
    return view->model()->index(0, 0).data().toString();
}

// The stage model of a profile: names and durations in seconds (invalid: unknown).
std::unique_ptr<QStandardItemModel> stages(const QList<QVariant>& durations)
{
    auto model = std::make_unique<QStandardItemModel>(0, 2);
    for (int i = 0; i < durations.size(); ++i) {
        auto* name = new QStandardItem(QStringLiteral("stage %1").arg(i));
        auto* duration = new QStandardItem;
        if (durations.at(i).isValid())
            duration->setData(durations.at(i), Qt::UserRole);
        model->appendRow({name, duration});
    }
    return model;
}

// Runs statements on the engine's test server over a connection of the test's own (in the test
// database) and hands back the first value of the last one's first row.
QVariant onServer(Engine server, const QStringList& statements)
{
    const QString name = QStringLiteral("direct");
    QVariant value;
    {
        const Profile profile = serverProfile(server);
        QSqlDatabase db = QSqlDatabase::addDatabase(databaseDriver(profile), name);
        if (!configureDatabase(db, profile, nullptr))
            qWarning("cannot configure the test server's connection");
        db.setDatabaseName(TestServers::server(server).database);
        if (!db.open())
            qWarning("cannot open the test server: %s", qPrintable(db.lastError().text()));
        QSqlQuery q(db);
        for (const QString& sql : statements) {
            if (!q.exec(sql))
                qWarning("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
        }
        if (q.isSelect() && q.next())
            value = q.value(0);
    }
    QSqlDatabase::removeDatabase(name);
    return value;
}

QComboBox* unitCombo(QWidget* parent)
{
    auto* combo = new QComboBox(parent);
    combo->addItems(
        {QStringLiteral("Auto"), QStringLiteral("s"), QStringLiteral("ms"), QStringLiteral("µs")});
    return combo;
}

// The window on the MariaDB test server, profiling; statement captured in the test database,
// then "Open in SQL editor" on its flow row.
void openFromFlow(WindowFixture& f, const CapturedStatement& statement)
{
    QVERIFY(f.build([](Settings& settings) {
        if (settings.current())
            *settings.current() = TestServers::profile(Engine::MariaDB);
    }));
    f.window->onClickStartBtn();
    f.capture->open(QStringLiteral("a"), QStringLiteral("app"),
                    TestServers::server(Engine::MariaDB).database);
    f.capture->query(QStringLiteral("a"), statement);
    auto* open = f.window->findChild<QPushButton*>(QStringLiteral("btnExecute"));
    QVERIFY(open);
    QTRY_VERIFY(open->isEnabled());
    open->click();
}

} // namespace

class tst_SqlWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void openWithStatementRunsIt_data();
    void openWithStatementRunsIt();
    void failingStatementIsLogged();
    void failedStatementShowsTheServersMessage_data();
    void failedStatementShowsTheServersMessage();
    void mysqlExplainShowsPlanPages();
    void mysqlExplainErrorTab();
    void mariadbProfileTab();
    void sideEffectRunsOnlyWhenTheUserSaysYes_data();
    void sideEffectRunsOnlyWhenTheUserSaysYes();
    void languageSwitchKeepsState();
    void postgresRefusals_data();
    void postgresRefusals();
    void postgresExplain();
    void postgresSchemaOutlivesALostConnection();
    void refreshFailureDropsPendingAction();
    void emptyTextSendsNothing();
    void toolTip_data();
    void toolTip();
    void maximizeRestoresSplitters();
    void statementWithoutDatabaseShowsItsError();
    void warningsInLogAndStatusLine_data();
    void warningsInLogAndStatusLine();
    void maximizeLogStaysAfterExplain();
    void toolButtonsShowIconsAndNames();
    void findSaysWhenNothingMatches_data();
    void findSaysWhenNothingMatches();
    void resultSortsByValue_data();
    void resultSortsByValue();

    void overviewShownStages_data();
    void overviewShownStages();
    void overviewUnknownDuration();
    void timelineWithoutTimeScale();
    void timelineBlocks();

    void mainWindowOpensEditorTab();
    void largeCapturedStatementFrozeTheWindow();
    void shutDownWaitsForEditorThreads();
};

void tst_SqlWidget::initTestCase()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QMetaObject::connectSlotsByName")));
}

void tst_SqlWidget::openWithStatementRunsIt_data()
{
    QTest::addColumn<int>("server");
    QTest::newRow("MariaDB") << int(Engine::MariaDB);
    QTest::newRow("PostgreSQL") << int(Engine::PostgreSQL);
}

void tst_SqlWidget::openWithStatementRunsIt()
{
    QFETCH(int, server);
    const auto engine = Engine(server);
    TESSIVO_REQUIRE_SERVER(engine);
    Services s(serverProfile(engine));
    const QString db = TestServers::server(engine).database;

    // What the main window does for a statement opened from the flow.
    SqlWidget w(s.services, 3, QStringLiteral("SELECT 42 AS answer"), nullptr);
    QSignalSpy finished(&w, &SqlWidget::operationFinished);
    w.setDbName(db);
    w.on_btnExecute_clicked();
    // Typing after the command does not change what runs.
    child<CodeEditor>(&w, "codeviewer")->setPlainText(QStringLiteral("SELECT 'later'"));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kReplyTimeoutMs);

    QCOMPARE(child<QComboBox>(&w, "cbxDb")->currentText(), db);
    auto* tabs = child<QTabWidget>(&w, "tabWidget");
    QCOMPARE(tabs->count(), 1);
    QCOMPARE(tabs->tabText(0), s.le->sql(QStringLiteral("execute_tab_title")) + " #3");
    QVERIFY(qobject_cast<ResponseWidget*>(tabs->widget(0)));
    QCOMPARE(firstCell(tabs->widget(0)), QStringLiteral("42"));
    QCOMPARE(child<QTableWidget>(&w, "tableLog")->rowCount(), 1);
    QCOMPARE(logCell(&w, 0, 0), QStringLiteral("1"));
    QCOMPARE(logCell(&w, 0, 1), QStringLiteral("yes"));
    QCOMPARE(logCell(&w, 0, 2), QStringLiteral("SELECT 42 AS answer"));
    QCOMPARE(logCell(&w, 0, 3), QStringLiteral("1"));
    QCOMPARE(logCell(&w, 0, 5), QString());
    QVERIFY(child<QPushButton>(&w, "btnExecute")->isEnabled());
}

void tst_SqlWidget::failingStatementIsLogged()
{
    TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
    Services s(serverProfile(Engine::MariaDB));
    SqlWidget w(s.services, 1,
                QStringLiteral("SELECT 1;\nSELECT * FROM no_such_table_anywhere; SELECT 3"),
                nullptr);
    QSignalSpy finished(&w, &SqlWidget::operationFinished);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kReplyTimeoutMs); // the database list
    w.setDbName(TestServers::server(Engine::MariaDB).database);
    w.on_btnExecute_clicked();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, kReplyTimeoutMs);

    QCOMPARE(child<QTableWidget>(&w, "tableLog")->rowCount(), 2);
    QCOMPARE(logCell(&w, 1, 1), QStringLiteral("no"));
    QCOMPARE(logCell(&w, 1, 2), QStringLiteral("SELECT * FROM no_such_table_anywhere"));
    QVERIFY(logCell(&w, 1, 5).startsWith(QLatin1String("1146 ")));
    const QString message = child<QTableWidget>(&w, "tableLog")->item(1, 2)->toolTip();
    QVERIFY(message.startsWith(QLatin1String("1146\n")));
    QCOMPARE(logCell(&w, 1, 5), QString(message).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    // The first statement's result, then the failed one's error, shown.
    auto* tabs = child<QTabWidget>(&w, "tabWidget");
    QCOMPARE(tabs->count(), 2);
    QCOMPARE(tabs->currentIndex(), 1);
    QCOMPARE(tabs->currentWidget()->objectName(), QStringLiteral("executeError"));
}

void tst_SqlWidget::failedStatementShowsTheServersMessage_data()
{
    QTest::addColumn<int>("server");
    QTest::addColumn<QString>("code");
    QTest::newRow("MariaDB") << int(Engine::MariaDB) << QStringLiteral("1146");
    QTest::newRow("PostgreSQL") << int(Engine::PostgreSQL) << QStringLiteral("42P01");
}

// Regression: a failed statement showed the driver's own words beside the server's message
// ("... does not exist QPSQL: Unable to create query"), in the log and in the error tab.
void tst_SqlWidget::failedStatementShowsTheServersMessage()
{
    QFETCH(int, server);
    QFETCH(QString, code);
    const auto engine = Engine(server);
    TESSIVO_REQUIRE_SERVER(engine);
    Services s(serverProfile(engine));
    SqlWidget w(s.services, 1, QStringLiteral("SELECT * FROM no_such_table_anywhere"), nullptr);
    QSignalSpy finished(&w, &SqlWidget::operationFinished);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kReplyTimeoutMs); // the database list
    w.setDbName(TestServers::server(engine).database);
    w.on_btnExecute_clicked();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, kReplyTimeoutMs);

    const QString message = child<QTableWidget>(&w, "tableLog")->item(0, 2)->toolTip();
    QVERIFY2(message.startsWith(code + QLatin1Char('\n')), qPrintable(message));
    QVERIFY2(message.contains(QLatin1String("no_such_table_anywhere")), qPrintable(message));
    auto* tabs = child<QTabWidget>(&w, "tabWidget");
    const auto* error = qobject_cast<QPlainTextEdit*>(tabs->currentWidget());
    QVERIFY(error);
    for (const QString& shown : {message, error->toPlainText()}) {
        for (const char* driver : {"QPSQL", "QMYSQL", "Unable to"})
            QVERIFY2(!shown.contains(QLatin1String(driver)), qPrintable(shown));
        QVERIFY2(!shown.endsWith(QLatin1Char('\n')), qPrintable(shown));
    }
}

// Regression: the first statement without a database failed with "1046" cut in the log and a
// blank result area.
void tst_SqlWidget::statementWithoutDatabaseShowsItsError()
{
    TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
    Services s(serverProfile(Engine::MariaDB));
    SqlWidget w(s.services, 6, QStringLiteral("SELECT * FROM customers"), nullptr);
    QSignalSpy finished(&w, &SqlWidget::operationFinished);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kReplyTimeoutMs);
    QCOMPARE(child<QComboBox>(&w, "cbxDb")->currentText(), QStringLiteral("..."));
    w.on_btnExecute_clicked();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, kReplyTimeoutMs);

    auto* tabs = child<QTabWidget>(&w, "tabWidget");
    QCOMPARE(tabs->count(), 1);
    auto* error = qobject_cast<QPlainTextEdit*>(tabs->currentWidget());
    QVERIFY(error);
    QCOMPARE(error->objectName(), QStringLiteral("executeError"));
    QCOMPARE(tabs->tabText(0), s.le->sql(QStringLiteral("execute_tab_title")) + " #6");
    const QString text = error->toPlainText();
    QVERIFY2(text.startsWith(QLatin1String("Error:\n1046\n")), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("No database selected")), qPrintable(text));
    // The log shows the whole message on its one line, and all of it on hover.
    QCOMPARE(logCell(&w, 0, 1), QStringLiteral("no"));
    QVERIFY2(logCell(&w, 0, 5).startsWith(QLatin1String("1046 No database selected")),
             qPrintable(logCell(&w, 0, 5)));
    QVERIFY(child<QTableWidget>(&w, "tableLog")
                ->item(0, 5)
                ->toolTip()
                .startsWith(QLatin1String("1046\nNo database selected")));
}

void tst_SqlWidget::warningsInLogAndStatusLine_data()
{
    QTest::addColumn<int>("server");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("logRow");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("toolTip");
    QTest::newRow("MariaDB: a recursion stopped at 1,001 rows")
        << int(Engine::MariaDB)
        << QStringLiteral("SET SESSION max_recursive_iterations = 1000;\nWITH RECURSIVE r(n) AS "
                          "(SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT n FROM r")
        << 1 << QStringLiteral("1 warning") << QStringList {QStringLiteral("Warning 1931: ")};
    QTest::newRow("PostgreSQL: notices")
        << int(Engine::PostgreSQL)
        << QStringLiteral("DO $$ BEGIN RAISE NOTICE 'first'; RAISE WARNING 'second'; END $$") << 0
        << QStringLiteral("2 warnings")
        << QStringList {QStringLiteral("NOTICE: first"), QStringLiteral("WARNING: second")};
}

// Regression: a result the server cut short (warning 1931) showed as a complete result.
void tst_SqlWidget::warningsInLogAndStatusLine()
{
    QFETCH(int, server);
    QFETCH(QString, sql);
    QFETCH(int, logRow);
    QFETCH(QString, message);
    QFETCH(QStringList, toolTip);
    const auto engine = Engine(server);
    TESSIVO_REQUIRE_SERVER(engine);
    Services s(serverProfile(engine));
    SqlWidget w(s.services, 1, sql, nullptr);
    QSignalSpy finished(&w, &SqlWidget::operationFinished);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kReplyTimeoutMs);
    w.on_btnExecute_clicked();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, kReplyTimeoutMs);

    QCOMPARE(child<QTableWidget>(&w, "tableLog")->rowCount(), logRow + 1);
    QCOMPARE(logCell(&w, logRow, 1), QStringLiteral("yes"));
    QCOMPARE(logCell(&w, logRow, 5), message);
    const QString html = child<QTableWidget>(&w, "tableLog")->item(logRow, 2)->toolTip();
    QVERIFY(html.startsWith(QLatin1String("<qt>")) && html.endsWith(QLatin1String("</qt>")));
    const QStringList tip = html.mid(4, html.size() - 9).split(QStringLiteral("<br/>"));
    QCOMPARE(tip.size(), toolTip.size());
    for (qsizetype i = 0; i < tip.size(); ++i)
        QVERIFY2(tip.at(i).startsWith(toolTip.at(i)), qPrintable(tip.at(i)));

    auto* tabs = child<QTabWidget>(&w, "tabWidget");
    auto* result = qobject_cast<ResponseWidget*>(tabs->currentWidget());
    QVERIFY(result);
    auto* status = child<QLabel>(result, "lbStatus");
    QVERIFY2(status->text().endsWith(QStringLiteral(", Warnings - %1").arg(toolTip.size())),
             qPrintable(status->text()));
    QVERIFY(status->toolTip().startsWith(QStringLiteral("<qt>") + toolTip.first()));
    if (engine == Engine::MariaDB)
        QCOMPARE(result->model()->matchingRowCount(), 1001);
}

// Regression: "Maximize log" vanished after Explain or Profile.
void tst_SqlWidget::maximizeLogStaysAfterExplain()
{
    Services s(unreachableProfile());
    SqlWidget w(s.services, 1,
                QStringLiteral("SELECT 1 /* Prepared statement parameters unavailable */"),
                nullptr);
    QSignalSpy finished(&w, &SqlWidget::operationFinished);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kReplyTimeoutMs);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto* log = child<QWidget>(&w, "widget_3");
    auto* editor = child<QWidget>(&w, "widget");
    auto* maximizeLog = child<QPushButton>(&w, "btnMaximizeLog");
    w.on_btnExplain_clicked();
    QVERIFY(log->isHidden());
    QVERIFY(!maximizeLog->isHidden());

    maximizeLog->click();
    QVERIFY(!log->isHidden());
    QVERIFY(editor->isHidden());
    QVERIFY(maximizeLog->isChecked());
    maximizeLog->click();
    QVERIFY(log->isHidden());
    QVERIFY(!editor->isHidden());
    QVERIFY(!maximizeLog->isChecked());
}

// Regression: the tool buttons showed "btnUndo", "btnFind", "btnWordwrap" and "btnHighlight".
void tst_SqlWidget::toolButtonsShowIconsAndNames()
{
    Services s(unreachableProfile());
    SqlWidget w(s.services, 1, QString(), nullptr);
    for (const auto& [name, key] :
         {std::pair {"btnUndo", "undo_btn"}, std::pair {"btnFind", "find_btn"},
          std::pair {"btnWordwrap", "wordwrap_btn"}, std::pair {"btnHighlight", "highlight_btn"}}) {
        auto* button = child<QPushButton>(&w, name);
        QCOMPARE(button->text(), QString());
        QVERIFY(!button->icon().isNull());
        QCOMPARE(button->toolTip(), s.le->sql(QLatin1String(key)));
        QCOMPARE(button->accessibleName(), s.le->sql(QLatin1String(key)));
    }
}

void tst_SqlWidget::findSaysWhenNothingMatches_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("needle");
    QTest::addColumn<bool>("found");
    QString large;
    while (large.size() < 3 * 1024 * 1024)
        large += QStringLiteral("SELECT 1 FROM t;\n");
    QTest::newRow("nothing in a short text")
        << QStringLiteral("SELECT 1") << QStringLiteral("orders") << false;
    QTest::newRow("found in a short text")
        << QStringLiteral("SELECT 1 FROM Orders") << QStringLiteral("orders") << true;
    QTest::newRow("nothing in a large text") << large << QStringLiteral("orders") << false;
    QTest::newRow("found beyond the part shown")
        << large + QStringLiteral("SELECT * FROM orders;") << QStringLiteral("orders") << true;
}

// Regression: Find said nothing when nothing matched, and searched only the part shown of a
// large text.
void tst_SqlWidget::findSaysWhenNothingMatches()
{
    QFETCH(QString, text);
    QFETCH(QString, needle);
    QFETCH(bool, found);
    Services s(unreachableProfile());
    SqlWidget w(s.services, 1, text, nullptr);
    auto* editor = child<CodeEditor>(&w, "codeviewer");
    const QString title = s.le->sql(QStringLiteral("find_title"));
    ModalDriver driver;
    driver.expectDialog(title, [needle](QDialog* dialog) {
        dialog->findChild<QLineEdit*>(QStringLiteral("edFind"))->setText(needle);
        dialog->findChild<QPushButton*>(QStringLiteral("btnFind"))->click();
    });
    if (!found) {
        driver.expectBox(QMessageBox::Information, title,
                         s.le->sql(QStringLiteral("find_not_found")).arg(needle));
    }
    child<QPushButton>(&w, "btnFind")->click();
    TESSIVO_VERIFY_MODALS(driver);
    QCOMPARE(driver.handledCount(), found ? 1 : 2);
    QCOMPARE(editor->textCursor().hasSelection(), found);
    if (found) {
        QCOMPARE(editor->textCursor().selectedText().toLower(), needle);
        // The notice names the part shown.
        if (editor->showsPart()) {
            QVERIFY(editor->shownStart() > 0);
            QVERIFY(child<QLabel>(&w, "sqlPartNotice")
                        ->text()
                        .contains(QLocale().toString(editor->shownStart() + 1)));
        }
    }
    QVERIFY(editor->wholeText() == text);
}

void tst_SqlWidget::resultSortsByValue_data()
{
    QTest::addColumn<int>("server");
    QTest::addColumn<QString>("sql");
    // Columns to sort by, each followed by a column of the rank its value must take.
    QTest::addColumn<QList<int>>("columns");

    QTest::newRow("MariaDB: seq * 7, the fault")
        << int(Engine::MariaDB) << QStringLiteral("SELECT seq * 7 AS seven FROM seq_1_to_20000")
        << QList<int> {0};
    QTest::newRow("PostgreSQL: g * 7")
        << int(Engine::PostgreSQL)
        << QStringLiteral("SELECT g * 7 AS seven FROM generate_series(1, 20000) g")
        << QList<int> {0};
    QTest::newRow("MariaDB: DECIMAL, TIME, DATETIME, BIGINT")
        << int(Engine::MariaDB)
        << QStringLiteral(
               "SELECT CAST(d AS DECIMAL(30,2)) AS d, rd, CAST(t AS TIME) AS t, rt, "
               "CAST(dt AS DATETIME) AS dt, rdt, CAST(b AS SIGNED) AS b, rb FROM ("
               "SELECT '10.00' AS d, 3 AS rd, '-01:00:00' AS t, 1 AS rt, '2024-01-05 10:00:00' "
               "AS dt, 3 AS rdt, '9007199254740993' AS b, 4 AS rb "
               "UNION ALL SELECT '-0.50', 1, '100:00:00', 4, '2023-12-31 23:59:59', 1, '900', 1 "
               "UNION ALL SELECT '9.00', 2, '99:00:00', 3, '2024-01-05 09:30:00', 2, '1000', 2 "
               "UNION ALL SELECT '12345678901234567890.01', 4, '09:00:00', 2, "
               "'2024-01-10 00:00:00', 4, '9007199254740992', 3 "
               "UNION ALL SELECT NULL, 0, NULL, 0, NULL, 0, NULL, 0) x")
        << QList<int> {0, 2, 4, 6};
    QTest::newRow("PostgreSQL: numeric, time, timestamp, bigint")
        << int(Engine::PostgreSQL)
        << QStringLiteral(
               "SELECT d::numeric(30,2) AS d, rd, t::time AS t, rt, ts::timestamp AS ts, rts, "
               "b::bigint AS b, rb FROM (VALUES "
               "('10.00', 3, '10:00:00', 3, '2024-01-05 10:00:00', 3, '9007199254740993', 4), "
               "('-0.50', 1, '00:30:00', 1, '2023-12-31 23:59:59', 1, '900', 1), "
               "('9.00', 2, '09:30:00', 2, '2024-01-05 09:30:00', 2, '1000', 2), "
               "('12345678901234567890.01', 4, '23:59:59', 4, '2024-01-10 00:00:00', 4, "
               "'9007199254740992', 3), "
               "(NULL, 0, NULL, 0, NULL, 0, NULL, 0)) v(d, rd, t, rt, ts, rts, b, rb)")
        << QList<int> {0, 2, 4, 6};
}

// Regression: numbers sorted as texts in the result grid (1003149 before 100317).
void tst_SqlWidget::resultSortsByValue()
{
    QFETCH(int, server);
    QFETCH(QString, sql);
    QFETCH(QList<int>, columns);
    const auto engine = Engine(server);
    TESSIVO_REQUIRE_SERVER(engine);
    Services s(serverProfile(engine));
    SqlWidget w(s.services, 1, sql, nullptr);
    QSignalSpy finished(&w, &SqlWidget::operationFinished);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kReplyTimeoutMs);
    if (engine == Engine::MariaDB)
        w.setDbName(TestServers::server(engine).database);
    w.on_btnExecute_clicked();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, kReplyTimeoutMs);
    auto* result
        = qobject_cast<ResponseWidget*>(child<QTabWidget>(&w, "tabWidget")->currentWidget());
    QVERIFY2(result, qPrintable(logCell(&w, 0, 5)));
    SqlResultModel* model = result->model();
    const int rows = model->matchingRowCount();

    for (int column : std::as_const(columns)) {
        for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            model->sort(column, order);
            QTRY_VERIFY_WITH_TIMEOUT(!model->isBusy(), kReplyTimeoutMs);
            const bool ranked = column + 1 < model->columnCount();
            for (int r = 0; r < rows; ++r) {
                const qlonglong value
                    = model->valueAt(r, ranked ? column + 1 : column).toLongLong();
                const qlonglong expected = ranked
                    ? (order == Qt::AscendingOrder ? r : rows - 1 - r)
                    : (order == Qt::AscendingOrder ? 7LL * (r + 1) : 7LL * (rows - r));
                if (value != expected) {
                    QFAIL(qPrintable(QStringLiteral("column %1, row %2: %3 where %4 belongs (%5)")
                                         .arg(column)
                                         .arg(r)
                                         .arg(value)
                                         .arg(expected)
                                         .arg(model->valueAt(r, column).toString())));
                }
            }
        }
    }
}

void tst_SqlWidget::mysqlExplainShowsPlanPages()
{
    TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
    Services s(serverProfile(Engine::MariaDB));
    SqlWidget w(s.services, 2, QStringLiteral("SELECT 1"), nullptr);
    QSignalSpy finished(&w, &SqlWidget::operationFinished);
    w.on_btnExplain_clicked();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kReplyTimeoutMs);

    auto* tabs = child<QTabWidget>(&w, "tabWidget");
    QCOMPARE(tabs->count(), 1);
    QCOMPARE(tabs->tabText(0), s.le->sql(QStringLiteral("explain_tab_title")) + " #2");
    auto* plan = qobject_cast<QTabWidget*>(tabs->widget(0));
    QVERIFY(plan);
    QCOMPARE(plan->count(), 3);
    QCOMPARE(plan->tabText(2), QStringLiteral("JSON"));
    auto* json = qobject_cast<QPlainTextEdit*>(plan->widget(2));
    QVERIFY(json);
    QVERIFY(json->toPlainText().contains(QLatin1String("query_block")));
    // Successful MySQL plans add no log row, and the log is hidden while explaining.
    QCOMPARE(child<QTableWidget>(&w, "tableLog")->rowCount(), 0);
    QVERIFY(child<QWidget>(&w, "widget_3")->isHidden());
}

void tst_SqlWidget::mysqlExplainErrorTab()
{
    TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
    Services s(serverProfile(Engine::MariaDB));
    SqlWidget w(s.services, 4, QStringLiteral("SELECT 1; SELECT * FROM no_such_table_anywhere"),
                nullptr);
    QSignalSpy finished(&w, &SqlWidget::operationFinished);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kReplyTimeoutMs);
    w.setDbName(TestServers::server(Engine::MariaDB).database);
    w.on_btnExplain_clicked();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, kReplyTimeoutMs);

    auto* tabs = child<QTabWidget>(&w, "tabWidget");
    QCOMPARE(tabs->count(), 1);
    QCOMPARE(tabs->widget(0)->objectName(), QStringLiteral("explainError"));
    QCOMPARE(tabs->tabText(0), s.le->sql(QStringLiteral("explain_tab_title")) + " #4");
    const QString text = qobject_cast<QPlainTextEdit*>(tabs->widget(0))->toPlainText();
    QVERIFY(text.startsWith(QLatin1String("Error:\n")));
    QVERIFY(text.contains(QLatin1String("no_such_table_anywhere")));
    QCOMPARE(child<QTableWidget>(&w, "tableLog")->rowCount(), 1);
    QVERIFY(logCell(&w, 0, 5).startsWith(QLatin1String("1146 ")));
    QVERIFY(child<QTableWidget>(&w, "tableLog")
                ->item(0, 5)
                ->toolTip()
                .startsWith(QLatin1String("1146\n")));
}

void tst_SqlWidget::mariadbProfileTab()
{
    TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
    Services s(serverProfile(Engine::MariaDB));
    SqlWidget w(s.services, 1, QStringLiteral("SELECT 1 UNION ALL SELECT 2"), nullptr);
    QSignalSpy finished(&w, &SqlWidget::operationFinished);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kReplyTimeoutMs);
    QVERIFY(QMetaObject::invokeMethod(&w, "on_btnProfile_clicked"));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, kReplyTimeoutMs);

    auto* tabs = child<QTabWidget>(&w, "tabWidget");
    QCOMPARE(tabs->count(), 1);
    auto* profile = qobject_cast<QTabWidget*>(tabs->widget(0));
    QVERIFY(profile);
    QCOMPARE(profile->count(), 3);
    QCOMPARE(profile->tabText(0), QStringLiteral("Overview"));
    QCOMPARE(profile->tabText(1), QStringLiteral("Timeline"));
    QCOMPARE(profile->tabText(2), QStringLiteral("Table"));
    QVERIFY(qobject_cast<ResponseWidget*>(profile->widget(2)));
    QVERIFY(child<QComboBox>(profile, "profileTimeUnit")->isEnabled());
    QVERIFY(child<QTableWidget>(profile, "profileStageTable")->rowCount() > 0);
    QCOMPARE(child<QTableWidget>(&w, "tableLog")->rowCount(), 0);
}

// A captured UPDATE, explained from the flow (nothing ran), then EXPLAIN ANALYZE in that tab:
// the UPDATE ran without a word. Every action but Execute that makes the server run a statement
// the read-only check cannot clear now asks first, "No" leaves the data alone.
void tst_SqlWidget::sideEffectRunsOnlyWhenTheUserSaysYes_data()
{
    QTest::addColumn<int>("server");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("asks");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<int>("value");
    const QString update = QStringLiteral("UPDATE side_acct SET v=v+1 WHERE id=1");
    const QString select = QStringLiteral("SELECT v FROM side_acct WHERE id=1");
    const QString writingCte = QStringLiteral(
        "WITH u AS (UPDATE side_acct SET v=v+1 WHERE id=1 RETURNING v) SELECT v FROM u");
    const auto row = [](const char* name, Engine server, const char* button, const QString& sql,
                        bool asks, bool yes, int value) {
        QTest::newRow(name) << int(server) << QString::fromLatin1(button) << sql << asks << yes
                            << value;
    };
    const Engine pg = Engine::PostgreSQL;
    const Engine maria = Engine::MariaDB;
    row("PostgreSQL, EXPLAIN ANALYZE, update, no", pg, "btnAnalyze", update, true, false, 101);
    row("PostgreSQL, EXPLAIN ANALYZE, update, yes", pg, "btnAnalyze", update, true, true, 102);
    row("PostgreSQL, EXPLAIN ANALYZE, writing CTE, no", pg, "btnAnalyze", writingCte, true, false,
        101);
    row("PostgreSQL, EXPLAIN ANALYZE, select", pg, "btnAnalyze", select, false, false, 101);
    row("PostgreSQL, Explain, update", pg, "btnExplain", update, false, false, 101);
    row("MariaDB, Profile, update, no", maria, "btnProfile", update, true, false, 101);
    row("MariaDB, Profile, update, yes", maria, "btnProfile", update, true, true, 102);
    row("MariaDB, Profile, select then update, no", maria, "btnProfile",
        QStringLiteral("SELECT 1; ") + update, true, false, 101);
    row("MariaDB, Profile, select", maria, "btnProfile", select, false, false, 101);
    row("MariaDB, Explain, ANALYZE update, no", maria, "btnExplain",
        QStringLiteral("ANALYZE ") + update, true, false, 101);
    row("MariaDB, Explain, update", maria, "btnExplain", update, false, false, 101);
}

void tst_SqlWidget::sideEffectRunsOnlyWhenTheUserSaysYes()
{
    QFETCH(int, server);
    QFETCH(QString, button);
    QFETCH(QString, sql);
    QFETCH(bool, asks);
    QFETCH(bool, yes);
    QFETCH(int, value);
    const auto engine = Engine(server);
    TESSIVO_REQUIRE_SERVER(engine);
    const QString stored = QStringLiteral("SELECT v FROM side_acct WHERE id=1");
    QCOMPARE(onServer(engine,
                      {QStringLiteral("DROP TABLE IF EXISTS side_acct"),
                       QStringLiteral("CREATE TABLE side_acct (id INT PRIMARY KEY, v INT)"),
                       QStringLiteral("INSERT INTO side_acct VALUES (1, 101)"), stored})
                 .toInt(),
             101);

    Services s(serverProfile(engine));
    SqlWidget w(s.services, 1, sql, nullptr);
    QSignalSpy finished(&w, &SqlWidget::operationFinished);
    w.setDbName(TestServers::server(engine).database);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kReplyTimeoutMs);

    auto* action = child<QPushButton>(&w, qPrintable(button));
    QVERIFY(action);
    // Any box not expected here (a question for a statement that only reads) fails the row.
    ModalDriver driver;
    if (asks) {
        driver.expectBox(QMessageBox::Question, action->text(),
                         action->text()
                             + QStringLiteral(" runs this statement on the server, and it may "
                                              "change data. Run it?"),
                         yes ? QMessageBox::Yes : QMessageBox::No);
    }
    action->click();
    TESSIVO_VERIFY_MODALS(driver);
    QCOMPARE(driver.handledCount(), asks ? 1 : 0);
    if (asks && !yes) {
        // Nothing was sent and nothing on the tab changed.
        QVERIFY(child<QPushButton>(&w, "btnExecute")->isEnabled());
        QCOMPARE(child<QTabWidget>(&w, "tabWidget")->count(), 0);
        QVERIFY(!child<QWidget>(&w, "widget_3")->isHidden());
        // A later request of the tab's own runs after anything posted before it.
        child<CodeEditor>(&w, "codeviewer")->setPlainText(QStringLiteral("SELECT 1"));
        w.on_btnExecute_clicked();
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, kReplyTimeoutMs);
    QCOMPARE(onServer(engine, {stored}).toInt(), value);
    QCOMPARE(onServer(engine, {QStringLiteral("DROP TABLE side_acct")}), QVariant());
}

void tst_SqlWidget::languageSwitchKeepsState()
{
    TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
    Services s(serverProfile(Engine::MariaDB));
    const QString sql = QStringLiteral("SELECT 1; SELECT 2");
    SqlWidget w(s.services, 5, sql, nullptr);
    QSignalSpy finished(&w, &SqlWidget::operationFinished);
    w.setDbName(TestServers::server(Engine::MariaDB).database);
    w.on_btnExecute_clicked();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kReplyTimeoutMs);
    auto* tabs = child<QTabWidget>(&w, "tabWidget");
    QCOMPARE(tabs->count(), 2);
    QCOMPARE(tabs->tabText(1), QStringLiteral("Result #5.2"));

    s.le->changeLanguage(QStringLiteral("other"));
    QCOMPARE(tabs->tabText(0), QStringLiteral("Ergebnis #5"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Ergebnis #5.2"));
    auto* log = child<QTableWidget>(&w, "tableLog");
    QCOMPARE(log->horizontalHeaderItem(0)->text(), QStringLiteral("Nr"));
    QCOMPARE(log->horizontalHeaderItem(5)->text(), QStringLiteral("Fehler"));
    QCOMPARE(log->rowCount(), 2);
    QCOMPARE(child<CodeEditor>(&w, "codeviewer")->toPlainText(), sql);
    QCOMPARE(child<QComboBox>(&w, "cbxDb")->currentText(),
             TestServers::server(Engine::MariaDB).database);

    // The next result tabs take the new stem.
    w.on_btnExecute_clicked();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, kReplyTimeoutMs);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Ergebnis #5"));
    s.le->changeLanguage(QStringLiteral("english"));
}

void tst_SqlWidget::postgresRefusals_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("explain");
    QTest::addColumn<QString>("key");
    QTest::newRow("client copy after a statement") << QStringLiteral("SELECT 1; COPY t FROM STDIN")
                                                   << false << QStringLiteral("pg_copy_client");
    QTest::newRow("explain of two statements")
        << QStringLiteral("SELECT 1; SELECT 2") << true << QStringLiteral("pg_single_explain");
    QTest::newRow("explain of nothing")
        << QStringLiteral("-- nothing") << true << QStringLiteral("pg_single_explain");
}

void tst_SqlWidget::postgresRefusals()
{
    TESSIVO_REQUIRE_SERVER(Engine::PostgreSQL);
    QFETCH(QString, sql);
    QFETCH(bool, explain);
    QFETCH(QString, key);
    Services s(serverProfile(Engine::PostgreSQL));
    SqlWidget w(s.services, 1, sql, nullptr);
    QSignalSpy finished(&w, &SqlWidget::operationFinished);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kReplyTimeoutMs);
    if (explain)
        w.on_btnExplain_clicked();
    else
        w.on_btnExecute_clicked();

    QCOMPARE(finished.size(), 1); // nothing was sent
    QCOMPARE(child<QTableWidget>(&w, "tableLog")->rowCount(), 1);
    QCOMPARE(logCell(&w, 0, 1), QStringLiteral("no"));
    QCOMPARE(logCell(&w, 0, 5), s.le->sql(key));
    auto* tabs = child<QTabWidget>(&w, "tabWidget");
    QCOMPARE(tabs->count(), explain ? 1 : 0);
    if (explain) {
        auto* error = qobject_cast<QPlainTextEdit*>(tabs->widget(0));
        QCOMPARE(error->objectName(), QStringLiteral("explainError"));
        QCOMPARE(error->toPlainText(), QStringLiteral("Error:\n") + s.le->sql(key));
        // A text given by key follows the language.
        s.le->changeLanguage(QStringLiteral("other"));
        QCOMPARE(error->toPlainText(), QStringLiteral("Fehler:\n") + s.le->sql(key));
        QVERIFY(error->toPlainText().contains(QLatin1String("Nur eine: ")));
        s.le->changeLanguage(QStringLiteral("english"));
    }
}

void tst_SqlWidget::postgresExplain()
{
    TESSIVO_REQUIRE_SERVER(Engine::PostgreSQL);
    Services s(serverProfile(Engine::PostgreSQL));
    SqlWidget w(s.services, 1, QStringLiteral("SELECT '{\"a\":1}'::jsonb ? 'a';"), nullptr);
    QSignalSpy finished(&w, &SqlWidget::operationFinished);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kReplyTimeoutMs);
    QVERIFY(child<QComboBox>(&w, "cbxSchema")->count() > 1);
    QVERIFY(QMetaObject::invokeMethod(&w, "on_btnAnalyze_clicked"));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, kReplyTimeoutMs);

    auto* tabs = child<QTabWidget>(&w, "tabWidget");
    QCOMPARE(tabs->count(), 1);
    QCOMPARE(tabs->tabText(0), s.le->sql(QStringLiteral("pg_analyze")) + " #1");
    // The plan shows as a tree; an analysed plan carries the actual row counts.
    auto* plan = tabs->widget(0)->findChild<QTreeWidget*>();
    QVERIFY(plan);
    QVERIFY(
        !plan->findItems(QStringLiteral("Actual Rows: "), Qt::MatchStartsWith | Qt::MatchRecursive)
             .isEmpty());
    QCOMPARE(child<QTableWidget>(&w, "tableLog")->rowCount(), 1);
    QCOMPARE(logCell(&w, 0, 1), QStringLiteral("yes"));
}

// The connection is lost (the server ended it) while a schema is chosen: the connection made
// again keeps that schema, in the box and for the statement.
void tst_SqlWidget::postgresSchemaOutlivesALostConnection()
{
    TESSIVO_REQUIRE_SERVER(Engine::PostgreSQL);
    Services s(serverProfile(Engine::PostgreSQL));
    SqlWidget w(s.services, 1, QStringLiteral("SELECT pg_backend_pid()"), nullptr);
    QSignalSpy finished(&w, &SqlWidget::operationFinished);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kReplyTimeoutMs);
    w.on_btnExecute_clicked();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, kReplyTimeoutMs);
    auto* tabs = child<QTabWidget>(&w, "tabWidget");
    QCOMPARE(tabs->count(), 1);
    const QString pid = firstCell(tabs->widget(0));
    QVERIFY(!pid.isEmpty());
    auto* schemas = child<QComboBox>(&w, "cbxSchema");
    const int publicAt = schemas->findText(QStringLiteral("public"));
    QVERIFY(publicAt > 0);
    schemas->setCurrentIndex(publicAt);

    {
        QSqlDatabase admin = QSqlDatabase::addDatabase(
            databaseDriver(serverProfile(Engine::PostgreSQL)), QStringLiteral("schema-admin"));
        QVERIFY(configureDatabase(admin, serverProfile(Engine::PostgreSQL), nullptr));
        QVERIFY(admin.open());
        QSqlQuery kill(admin);
        QVERIFY(kill.exec(QStringLiteral("SELECT pg_terminate_backend(") + pid + ')'));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("schema-admin"));

    auto* editor = child<CodeEditor>(&w, "codeviewer");
    editor->setPlainText(QStringLiteral("SELECT current_schema()"));
    w.on_btnExecute_clicked(); // finds it lost
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 3, kReplyTimeoutMs);
    w.on_btnExecute_clicked();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 4, kReplyTimeoutMs);
    QCOMPARE(schemas->currentText(), QStringLiteral("public"));
    QCOMPARE(firstCell(tabs->widget(tabs->count() - 1)), QStringLiteral("public"));
}

void tst_SqlWidget::refreshFailureDropsPendingAction()
{
    Services s(unreachableProfile());
    SqlWidget w(s.services, 1, QStringLiteral("SELECT 1"), nullptr);
    QSignalSpy finished(&w, &SqlWidget::operationFinished);
    w.on_btnExecute_clicked();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kReplyTimeoutMs);
    QCOMPARE(child<QTableWidget>(&w, "tableLog")->rowCount(), 1);
    QCOMPARE(logCell(&w, 0, 1), QStringLiteral("no"));
    QCOMPARE(logCell(&w, 0, 2), QStringLiteral("SELECT 1"));
    QVERIFY(!logCell(&w, 0, 5).isEmpty());
    QCOMPARE(child<QComboBox>(&w, "cbxDb")->count(), 1);
    QCOMPARE(child<QComboBox>(&w, "cbxDb")->currentText(), QStringLiteral("..."));
    QCOMPARE(child<QTabWidget>(&w, "tabWidget")->count(), 0);
}

void tst_SqlWidget::emptyTextSendsNothing()
{
    Services s(unreachableProfile());
    SqlWidget w(s.services, 1, QStringLiteral("  \n\t\n"), nullptr);
    QSignalSpy finished(&w, &SqlWidget::operationFinished);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kReplyTimeoutMs);
    const int rows = child<QTableWidget>(&w, "tableLog")->rowCount();
    w.on_btnExplain_clicked();
    w.on_btnExecute_clicked();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(child<QTableWidget>(&w, "tableLog")->rowCount(), rows);
    QVERIFY(!child<QWidget>(&w, "widget_3")->isHidden());
}

void tst_SqlWidget::toolTip_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("expected");
    const QString head = QStringLiteral("<b>Database:</b> ") + QChar(0x2014);
    const QString long150 = QString(150, QLatin1Char('x'));
    QTest::newRow("empty") << QString() << head;
    QTest::newRow("blank lines only") << QStringLiteral("\n  \n") << head;
    QTest::newRow("one line") << QStringLiteral("  SELECT 1 < 2  ")
                              << head + "<pre style=\"margin: 0;\">SELECT 1 &lt; 2</pre>";
    QTest::newRow("more lines") << QStringLiteral("\nSELECT 1;\n\nSELECT 2")
                                << head + "<pre style=\"margin: 0;\">SELECT 1; " + QChar(0x2026)
            + "</pre>";
    QTest::newRow("long line") << long150
                               << head + "<pre style=\"margin: 0;\">" + long150.left(100)
            + QChar(0x2026) + "</pre>";
    QTest::newRow("surrogate pair at the cut")
        << QString(99, QLatin1Char('x')) + QStringLiteral("😀 and more")
        << head + "<pre style=\"margin: 0;\">" + QString(99, QLatin1Char('x')) + QChar(0x2026)
            + "</pre>";
}

void tst_SqlWidget::toolTip()
{
    QFETCH(QString, sql);
    QFETCH(QString, expected);
    Services s(unreachableProfile());
    SqlWidget w(s.services, 1, sql, nullptr);
    QCOMPARE(w.tabToolTip(), expected);
    QSignalSpy finished(&w, &SqlWidget::operationFinished);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kReplyTimeoutMs);
}

void tst_SqlWidget::maximizeRestoresSplitters()
{
    Services s(unreachableProfile());
    SqlWidget w(s.services, 1, QString(), nullptr);
    QSignalSpy finished(&w, &SqlWidget::operationFinished);
    w.resize(800, 600);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto* code = child<QPushButton>(&w, "btnMaximizeCode");
    auto* log = child<QPushButton>(&w, "btnMaximizeLog");
    auto* splitter = child<QSplitter>(&w, "splitter_2");
    const QList<int> before = splitter->sizes();
    code->click();
    QVERIFY(code->isChecked());
    QVERIFY(child<QWidget>(&w, "widget_3")->isHidden());
    log->click();
    QVERIFY(log->isChecked());
    QVERIFY(!code->isChecked());
    QVERIFY(child<QWidget>(&w, "widget")->isHidden());
    QVERIFY(!child<QWidget>(&w, "widget_3")->isHidden());
    log->click();
    QVERIFY(!log->isChecked());
    QVERIFY(!child<QWidget>(&w, "widget")->isHidden());
    QVERIFY(!child<QWidget>(&w, "widget_2")->isHidden());
    QCOMPARE(splitter->sizes(), before);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kReplyTimeoutMs);
}

void tst_SqlWidget::overviewShownStages_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("shown");
    QTest::addColumn<bool>("checkable");
    QTest::newRow("ten") << 10 << 10 << false;
    QTest::newRow("eleven") << 11 << 10 << true;
}

void tst_SqlWidget::overviewShownStages()
{
    QFETCH(int, count);
    QFETCH(int, shown);
    QFETCH(bool, checkable);
    QList<QVariant> durations;
    // Stage i lasts (i + 1) ms except stage 0, the longest: the shortest one drops out.
    for (int i = 0; i < count; ++i)
        durations.append(i == 0 ? 1.0 : (i + 1) / 1000.0);
    const auto model = stages(durations);
    QWidget parent;
    QComboBox* unit = unitCombo(&parent);
    QWidget* page
        = SqlWidget::createProfileOverview(nullptr, model.get(), QString(), unit, &parent);
    auto* table = child<QTableWidget>(page, "profileStageTable");
    auto* all = page->findChild<QCheckBox*>();
    QCOMPARE(table->rowCount(), shown);
    QCOMPARE(all->isEnabled(), checkable);
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("stage 0"));
    QCOMPARE(table->currentRow(), 0);

    // Execution order lists the same stages by their position.
    auto* order = page->findChild<QComboBox*>();
    QVERIFY(order != unit);
    order->setCurrentIndex(1);
    QCOMPARE(table->rowCount(), shown);
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("stage 0"));
    if (count == 11) {
        QCOMPARE(table->item(1, 0)->text(), QStringLiteral("stage 2")); // stage 1 is shortest
        all->setChecked(true);
        QCOMPARE(table->rowCount(), 11);
    }
    // A fixed unit rewrites the durations.
    unit->setCurrentIndex(2);
    QCOMPARE(table->item(0, 1)->text(), QLocale().toString(1000.0, 'g', 15) + " ms");
}

void tst_SqlWidget::overviewUnknownDuration()
{
    const auto model = stages({0.5, QVariant(), 0.25});
    QWidget parent;
    QWidget* page = SqlWidget::createProfileOverview(nullptr, model.get(), QString(),
                                                     unitCombo(&parent), &parent);
    auto* table = child<QTableWidget>(page, "profileStageTable");
    QCOMPARE(table->rowCount(), 3);
    // The unknown stage sorts last and shows the placeholder everywhere.
    QCOMPARE(table->item(2, 0)->text(), QStringLiteral("stage 1"));
    QCOMPARE(table->item(2, 1)->text(), QString(QChar(0x2014)));
    QCOMPARE(table->item(2, 2)->text(), QString(QChar(0x2014)));
    QCOMPARE(table->item(2, 1)->toolTip(), QString(QChar(0x2014)));
    QCOMPARE(table->item(0, 2)->text(), QString(QChar(0x2014)));
}

void tst_SqlWidget::timelineWithoutTimeScale()
{
    const auto model = stages({0.0, 0.0});
    QWidget parent;
    QWidget* page
        = SqlWidget::createProfileTimeline(nullptr, model.get(), unitCombo(&parent), &parent);
    QVERIFY(!page->findChild<QGraphicsView*>());
    QCOMPARE(child<QListWidget>(page, "profileStageList")->count(), 2);
    QCOMPARE(child<QListWidget>(page, "profileStageList")->currentRow(), 0);
}

void tst_SqlWidget::timelineBlocks()
{
    const auto model = stages({0.125, 0.0, 0.375});
    QWidget parent;
    QWidget* page
        = SqlWidget::createProfileTimeline(nullptr, model.get(), unitCombo(&parent), &parent);
    auto* view = child<QGraphicsView>(page, "profileTimeline");
    QVERIFY(view);
    QList<QGraphicsRectItem*> blocks;
    QStringList ticks;
    for (QGraphicsItem* item : view->scene()->items(Qt::AscendingOrder)) {
        if (auto* rect = qgraphicsitem_cast<QGraphicsRectItem*>(item))
            blocks.append(rect);
        if (auto* text = qgraphicsitem_cast<QGraphicsSimpleTextItem*>(item))
            ticks.append(text->text());
    }
    QCOMPARE(blocks.size(), 2); // none for the stage of duration 0
    QCOMPARE(blocks.at(0)->rect(), QRectF(12, 12, 220, 30));
    QCOMPARE(blocks.at(1)->rect(), QRectF(232, 12, 660, 30));
    // Stages 0 and 2 share a colour: colours follow positions.
    QCOMPARE(blocks.at(0)->brush().color(), blocks.at(1)->brush().color());
    QCOMPARE(ticks, (QStringList {"0 ms", "125 ms", "250 ms", "375 ms", "500 ms"}));
    blocks.at(1)->setSelected(true);
    QTRY_COMPARE(child<QListWidget>(page, "profileStageList")->currentRow(), 2);
}

void tst_SqlWidget::mainWindowOpensEditorTab()
{
    TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
    WindowFixture f;
    CapturedStatement statement;
    statement.sql = QStringLiteral("SELECT 'from the flow', DATABASE()");
    openFromFlow(f, statement);
    if (QTest::currentTestFailed())
        return;

    auto* editor = f.window->findChild<SqlWidget*>();
    QVERIFY(editor);
    QSignalSpy finished(editor, &SqlWidget::operationFinished);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kReplyTimeoutMs);
    QCOMPARE(logCell(editor, 0, 1), QStringLiteral("yes"));
    QCOMPARE(logCell(editor, 0, 2), statement.sql);
    auto* page = child<QTabWidget>(editor, "tabWidget")->widget(0);
    QCOMPARE(firstCell(page), QStringLiteral("from the flow"));
    auto* view = page->findChild<QTableView*>();
    QCOMPARE(view->model()->index(0, 1).data().toString(),
             TestServers::server(Engine::MariaDB).database);
    f.reset();
}

// Regression: "Open in SQL editor" on a captured statement of 16 MiB on one line laid the whole
// line out on the GUI thread; the window froze for minutes and the tab never appeared. The tab
// shows the start of such a statement at once and runs all of it.
void tst_SqlWidget::largeCapturedStatementFrozeTheWindow()
{
    TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
    WindowFixture f;
    // 4 MiB in a literal, most of it on one line; the server's digest of it tells whether every
    // byte arrived.
    QString literal = QStringLiteral("first line\nsecond line\n");
    while (literal.size() < 4 * 1024 * 1024)
        literal += QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyz");
    CapturedStatement statement;
    statement.sql = QStringLiteral("SELECT MD5('") + literal + QStringLiteral("') AS digest");
    openFromFlow(f, statement);
    if (QTest::currentTestFailed())
        return;

    auto* editor = f.window->findChild<SqlWidget*>();
    QVERIFY(editor);
    auto* code = child<CodeEditor>(editor, "codeviewer");
    // Only the start is in the document, read-only, with a line that says so.
    QVERIFY(code->document()->characterCount() - 1 <= CodeEditor::kShownChars);
    QVERIFY(statement.sql.startsWith(code->document()->toPlainText()));
    QVERIFY(code->isReadOnly());
    QVERIFY(code->wholeText() == statement.sql);
    QVERIFY(child<QLabel>(editor, "sqlPartNotice")->isVisibleTo(editor));

    QSignalSpy finished(editor, &SqlWidget::operationFinished);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kReplyTimeoutMs);
    QCOMPARE(logCell(editor, 0, 1), QStringLiteral("yes"));
    // The log's cell holds the start of the statement, as every table does.
    QVERIFY(logCell(editor, 0, 2).size() <= 1001);
    QVERIFY(logCell(editor, 0, 2).startsWith(QLatin1String("SELECT MD5('first line")));
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(literal.toUtf8(), QCryptographicHash::Md5).toHex());
    QCOMPARE(firstCell(child<QTabWidget>(editor, "tabWidget")->widget(0)), digest);
    f.reset();
}

void tst_SqlWidget::shutDownWaitsForEditorThreads()
{
    TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
    Services s(serverProfile(Engine::MariaDB));
    auto* w = new SqlWidget(s.services, 1, QStringLiteral("SELECT SLEEP(1)"), nullptr);
    QSignalSpy finished(w, &SqlWidget::operationFinished);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kReplyTimeoutMs);
    w->on_btnExecute_clicked();
    // The tab goes while its statement runs; shut-down then waits for the thread.
    delete w;
    QVERIFY(s.workers.stopAll(10000));
}

QTEST_MAIN(tst_SqlWidget)
#include "tst_sqlwidget.moc"
