#include "app/tabwidget.h"
#include "indexes/indexanalyzerpage.h"
#include "indexrules/indexanalysisworker.h"
#include "look/styleengine.h"
#include "services/workerthreads.h"
#include "settings/languageengine.h"
#include "support/modaldriver.h"
#include "support/windowfixture.h"

#include "indexrules/indexfixture.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <algorithm>

namespace {

const QString kDb = QStringLiteral("tessivo_ixp");
const QString kOtherDb = QStringLiteral("tessivo_ixp_other");

QStringList analyzerConnections()
{
    QStringList names = QSqlDatabase::connectionNames();
    names.removeIf(
        [](const QString& n) { return !n.startsWith(QLatin1String("index-analyzer-")); });
    return names;
}

} // namespace

// The page with its real worker thread against the MariaDB test server.
class tst_IndexAnalyzerPage : public QObject
{
    Q_OBJECT

    QTemporaryDir dataDir;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<languageEngine> le;
    std::unique_ptr<AdminConnection> admin;
    std::unique_ptr<IndexAnalyzerPage> page;
    // The thread of every page opened so far: closing a page does not wait for it.
    QList<QPointer<QThread>> pageThreads;
    std::unique_ptr<WorkerThreads> workers = std::make_unique<WorkerThreads>();

    AppServices services() const
    {
        AppServices s;
        s.le = le.get();
        s.settings = settings.get();
        s.workers = workers.get();
        return s;
    }

    static bool busy(const IndexAnalyzerPage* p) { return p->property("indexBusy").toBool(); }

    QLabel* value(const char* name) const
    {
        return page->findChild<QLabel*>(QString::fromUtf8(name));
    }

    // The page's parts, found by their object names.
    template<typename T>
    T* part(const char* name) const
    {
        return page->findChild<T*>(QString::fromUtf8(name));
    }
    QComboBox* databases() const { return part<QComboBox>("indexAnalyzerDatabases"); }
    QPushButton* scanButton() const { return part<QPushButton>("indexAnalyzerScan"); }
    QPushButton* suggestButton() const { return part<QPushButton>("indexAnalyzerSuggest"); }
    QProgressBar* progress() const { return part<QProgressBar>("indexAnalysisProgress"); }
    QTabWidget* tabs() const { return part<QTabWidget>("indexAnalyzerTabs"); }
    QPlainTextEdit* sql() const { return part<QPlainTextEdit>("indexAnalyzerSql"); }
    QLabel* status() const { return part<QLabel>("indexAnalyzerStatus"); }

    std::unique_ptr<IndexAnalyzerPage> openPage(const Profile& profile)
    {
        auto p = std::make_unique<IndexAnalyzerPage>(services(), profile);
        pageThreads.append(p->workerThread());
        p->resize(1000, 700);
        p->show();
        return p;
    }

    // Selects a database in the picker once the list has arrived.
    void selectDatabase(const QString& name)
    {
        QTRY_VERIFY(!busy(page.get()));
        const int index = databases()->findText(name);
        QVERIFY2(index > 0, qPrintable(name));
        databases()->setCurrentIndex(index);
    }

    IndexAnalyzer* resultView(IndexAnalyzer::Mode mode) const { return page->resultView(mode); }

private slots:
    void initTestCase()
    {
        TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
        QVERIFY(dataDir.isValid());
        qputenv("ORVO_PROFILE_DATA_DIR", QFile::encodeName(dataDir.path()));
        settings = std::make_unique<Settings>();
        le = std::make_unique<languageEngine>(settings.get());
        (void)le->loadLanguage(QStringLiteral("english"));
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        admin = std::make_unique<AdminConnection>();
        QVERIFY2(admin->isOpen(), qPrintable(admin->error()));
        QVERIFY2(admin->createDatabase(kDb, QStringLiteral("fixture.sql")),
                 qPrintable(admin->error()));
        QVERIFY2(admin->createDatabase(kOtherDb, QStringLiteral("parser.sql")),
                 qPrintable(admin->error()));
    }

    void cleanupTestCase()
    {
        page.reset();
        if (!admin)
            return;
        admin->dropDatabase(kDb);
        admin->dropDatabase(kOtherDb);
    }

    void init()
    {
        failOnUnexpectedWarnings();
        page = openPage(TestServers::profile(Engine::MariaDB));
    }

    void cleanup() { page.reset(); }

    void newPage()
    {
        for (const char* name : {"indexAnalysisDataSize", "indexAnalysisIndexSize",
                                 "indexAnalysisIndexShare", "indexAnalysisCandidateCount"})
            QCOMPARE(value(name)->text(), QStringLiteral("—"));
        QCOMPARE(databases()->currentIndex(), 0);
        QCOMPARE(databases()->currentText(), QStringLiteral("Select database"));
        QVERIFY(!scanButton()->isEnabled());
        QVERIFY(!suggestButton()->isEnabled());
        QVERIFY(busy(page.get()));
        QVERIFY(progress()->isVisible());
        QCOMPARE(page->workerThread()->objectName(), QStringLiteral("Index Analyzer"));
        QTRY_VERIFY(!busy(page.get()));
        QVERIFY(!progress()->isVisible());
        QVERIFY(databases()->findText(kDb) > 0);
        QCOMPARE(databases()->currentIndex(), 0);
        QVERIFY(!scanButton()->isEnabled());
    }

    void analyzeDatabase()
    {
        selectDatabase(kDb);
        QVERIFY(scanButton()->isEnabled());
        QVERIFY(!suggestButton()->isEnabled());
        tabs()->setCurrentIndex(2);
        scanButton()->click();
        QCOMPARE(tabs()->currentIndex(), 0);
        QVERIFY(busy(page.get()));
        QVERIFY(!scanButton()->isEnabled());
        QTRY_VERIFY(!busy(page.get()));
        IndexAnalyzer* overlaps = resultView(IndexAnalyzer::Overlaps);
        QVERIFY(overlaps);
        auto* table = overlaps->findChild<QTableView*>(QStringLiteral("indexOverlapFindings"));
        QCOMPARE(table->model()->rowCount(), 9);
        QCOMPARE(value("indexAnalysisCandidateCount")->text(), QStringLiteral("9"));
        QVERIFY(value("indexAnalysisDataSize")->text().endsWith(QLatin1String("KiB")));
        QVERIFY(value("indexAnalysisIndexShare")->text().endsWith(QLatin1Char('%')));
        QVERIFY(resultView(IndexAnalyzer::Unused));
        QVERIFY(scanButton()->isEnabled());

        // The unused tab stays current for the next analysis.
        tabs()->setCurrentIndex(1);
        scanButton()->click();
        QCOMPARE(tabs()->currentIndex(), 1);
        QTRY_VERIFY(!busy(page.get()));
    }

    void analyzeQuery()
    {
        selectDatabase(kDb);
        tabs()->setCurrentIndex(2);
        QCOMPARE(value("indexAnalysisCandidateCount")->text(), QStringLiteral("—"));
        sql()->setPlainText(QStringLiteral("   "));
        QVERIFY(!suggestButton()->isEnabled());
        sql()->setPlainText(QStringLiteral("SELECT * FROM latin WHERE s191 = 'x'"));
        QVERIFY(suggestButton()->isEnabled());
        suggestButton()->click();
        QTRY_VERIFY(!busy(page.get()));
        IndexAnalyzer* view = resultView(IndexAnalyzer::QuerySuggestions);
        QVERIFY(view);
        QCOMPARE(view->property("queryCandidateCount").toInt(), 1);
        QCOMPARE(value("indexAnalysisCandidateCount")->text(), QStringLiteral("1"));
        QVERIFY(view->findChild<QLabel*>(QStringLiteral("indexQueryAdvice"))
                    ->text()
                    .startsWith(QStringLiteral("Candidate BTREE index on `latin` (`s191`)")));
    }

    // A database change makes the running analysis stale: results and cards clear at once, the
    // next analysis waits for the stale reply, which is never shown.
    void databaseChangeDuringAnalysis()
    {
        selectDatabase(kDb);
        scanButton()->click();
        QTRY_VERIFY(!busy(page.get()));
        QVERIFY(resultView(IndexAnalyzer::Overlaps));
        scanButton()->click();
        QVERIFY(page->awaitingReply());
        databases()->setCurrentIndex(databases()->findText(kOtherDb));
        QVERIFY(!busy(page.get()));
        QVERIFY(!resultView(IndexAnalyzer::Overlaps));
        QCOMPARE(value("indexAnalysisDataSize")->text(), QStringLiteral("—"));
        QVERIFY(scanButton()->isEnabled());
        scanButton()->click();
        QVERIFY(page->hasWaitingRequest());
        QTRY_VERIFY(!page->awaitingReply() && !busy(page.get()));
        IndexAnalyzer* view = resultView(IndexAnalyzer::Overlaps);
        QVERIFY(view);
        QCOMPARE(view->findChild<QLabel*>(QStringLiteral("indexAnalysisDatabase"))->text(),
                 kOtherDb);
        QCOMPARE(view->findChild<QTableView*>()->model()->rowCount(), 0);
    }

    void refreshedListKeepsSelection()
    {
        selectDatabase(kDb);
        scanButton()->click();
        QTRY_VERIFY(!busy(page.get()));
        page->refreshDatabases();
        QTRY_VERIFY(!busy(page.get()));
        QCOMPARE(databases()->currentText(), kDb);
        QVERIFY(resultView(IndexAnalyzer::Overlaps));

        const QString doomed = QStringLiteral("tessivo_ixp_doomed");
        QVERIFY(admin->createDatabase(doomed, QString()));
        page->refreshDatabases();
        QTRY_VERIFY(!busy(page.get()));
        selectDatabase(doomed);
        scanButton()->click();
        QTRY_VERIFY(!busy(page.get()));
        QVERIFY(resultView(IndexAnalyzer::Overlaps));
        admin->dropDatabase(doomed);
        page->refreshDatabases();
        QTRY_VERIFY(!busy(page.get()));
        QCOMPARE(databases()->currentIndex(), 0);
        QVERIFY(!resultView(IndexAnalyzer::Overlaps));
    }

    void connectionErrorShown()
    {
        Profile profile = TestServers::profile(Engine::MariaDB);
        profile.password = QStringLiteral("wrong");
        page = openPage(profile);
        QLabel* const statusLabel = status();
        QTRY_VERIFY(!busy(page.get()));
        QVERIFY(statusLabel->isVisible());
        QVERIFY(statusLabel->text().contains(QLatin1String("Access denied")));
        QCOMPARE(databases()->count(), 1);
        // Opening the list asks for it again (the offscreen platform has no popups to raise).
        QTest::ignoreMessage(QtWarningMsg, "This plugin does not support raise()");
        QTest::ignoreMessage(QtWarningMsg, "This plugin does not support grabbing the keyboard");
        databases()->showPopup();
        QVERIFY(busy(page.get()));
        QVERIFY(!statusLabel->isVisible());
        databases()->hidePopup();
        QTRY_VERIFY(!busy(page.get()));
        QVERIFY(statusLabel->isVisible());
    }

    void matchesProfile()
    {
        const Profile profile = TestServers::profile(Engine::MariaDB);
        QVERIFY(page->matchesProfile(profile));
        Profile other = profile;
        other.password = QStringLiteral("x");
        QVERIFY(!page->matchesProfile(other));
        other = profile;
        other.statusPeriod = 99;
        QVERIFY(page->matchesProfile(other));
        other.compression = !other.compression;
        QVERIFY(!page->matchesProfile(other));
    }

    // Regression: closing the page waited for its thread, so closing the tab while a catalog read
    // ran froze the window. The worker is held here connecting to a listener that accepts and
    // says nothing until the test drops the connection: the page goes at once, and the thread
    // deletes the worker and itself once the worker's statement has ended.
    void closingDoesNotWaitForTheWorker()
    {
        // The pages of init() and of the cases before were closed without waiting too: their
        // threads end their workers, and remove their connections, before this case counts.
        page.reset();
        const auto pagesEnded = [this] {
            return std::none_of(pageThreads.cbegin(), pageThreads.cend(),
                                [](const QPointer<QThread>& t) { return !t.isNull(); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(pagesEnded(), 20000);
        QVERIFY(analyzerConnections().isEmpty());
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        Profile profile = TestServers::profile(Engine::MariaDB);
        profile.connectionMethod = 0;
        profile.host = QStringLiteral("127.0.0.1");
        profile.port = silent.serverPort();
        page = openPage(profile);
        QVERIFY(busy(page.get()));
        QTRY_VERIFY(silent.hasPendingConnections());
        const QPointer<QThread> thread = page->workerThread();
        const QPointer<IndexAnalysisWorker> worker = page->analysisWorker();

        page.reset();
        QVERIFY(thread);
        QVERIFY(thread->isRunning());

        std::unique_ptr<QTcpSocket> held(silent.nextPendingConnection());
        held->abort();
        QTRY_VERIFY_WITH_TIMEOUT(!thread, 20000);
        QVERIFY(!worker);
        QVERIFY(analyzerConnections().isEmpty());
    }

    // At program end the page's thread is stopped and waited for with every other worker thread
    // and deleted; the page, destroyed later with the main window, finds its thread gone.
    void shutDownStopsTheWorker()
    {
        selectDatabase(kDb);
        scanButton()->click();
        QVERIFY(busy(page.get()));
        const QPointer<QThread> thread = page->workerThread();
        QVERIFY(workers->stopAll(20000));
        QVERIFY(!thread);
        QVERIFY(analyzerConnections().isEmpty());
        page.reset();
    }

    // The sidebar's button: one tab per MySQL/MariaDB profile, reused while the profile is the
    // same; a PostgreSQL profile opens nothing.
    void mainWindowOpensOnePagePerProfile()
    {
        page.reset();
        WindowFixture f;
        QVERIFY(f.build(
            [](Settings& tweaked) { *tweaked.current() = TestServers::profile(Engine::MariaDB); }));
        // The fixture's own data directory is forgotten with it: this case's settings come back.
        const auto restore = qScopeGuard(
            [this] { qputenv("ORVO_PROFILE_DATA_DIR", QFile::encodeName(dataDir.path())); });
        auto* tabs = f.window->findChild<TabWidget*>(QStringLiteral("tabWidget"));
        auto* button = f.window->findChild<QToolButton*>(QStringLiteral("btnIndexAnalyzer"));
        QVERIFY(tabs && button);
        const auto pages = [&] {
            QList<IndexAnalyzerPage*> out;
            for (int i = 0; i < tabs->count(); ++i) {
                if (auto* p = qobject_cast<IndexAnalyzerPage*>(tabs->widget(i)))
                    out << p;
            }
            return out;
        };
        QVERIFY(button->isEnabled());
        button->click();
        QCOMPARE(pages().size(), 1);
        QCOMPARE(tabs->currentWidget(), pages().first());
        const int index = tabs->currentIndex();
        QCOMPARE(tabs->tabText(index), QStringLiteral("Indexes"));
        QCOMPARE(tabs->tabToolTip(index), QStringLiteral("Index Analyzer"));
        QVERIFY(button->isChecked());

        tabs->setCurrentIndex(0);
        button->click();
        QCOMPARE(pages().size(), 1);
        QCOMPARE(tabs->currentIndex(), index);

        f.settings->current()->user = QStringLiteral("someone");
        button->click();
        QCOMPARE(pages().size(), 2);

        f.settings->current()->dbType = Engine::PostgreSQL;
        button->click();
        QCOMPARE(pages().size(), 2);
        QTRY_VERIFY(!busy(pages().first()) && !busy(pages().last()));
        f.reset();
    }
};

QTEST_MAIN(tst_IndexAnalyzerPage)
#include "tst_indexanalyzerpage.moc"
