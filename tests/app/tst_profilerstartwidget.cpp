#include "app/profilerstartwidget.h"
#include "app/profilerwatermark.h"
#include "settings/languageengine.h"
#include "settings/settings.h"

#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Counts the style changes a widget receives: one per style sheet set on it or its parents.
class StyleChanges : public QObject
{
public:
    explicit StyleChanges(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::StyleChange)
            ++count;
        return false;
    }
};

Profile tcpProfile(const QString& host, quint32 port, Engine dbType = Engine::MySQL)
{
    Profile p;
    p.name = QStringLiteral("Shop <local>");
    p.host = host;
    p.port = port;
    p.dbType = dbType;
    return p;
}

} // namespace

class tst_ProfilerStartWidget : public QObject
{
    Q_OBJECT

    template<typename T = QLabel>
    static T* child(const ProfilerStartWidget& page, const char* name)
    {
        T* w = page.findChild<T*>(QLatin1String(name));
        if (!w)
            qFatal("no child %s", name);
        return w;
    }
    static QString text(const ProfilerStartWidget& page, const char* name)
    {
        return child(page, name)->text();
    }

private slots:
    void initialTexts()
    {
        ProfilerStartWidget page(nullptr);
        QCOMPARE(page.objectName(), QStringLiteral("profilerStartPage"));
        QCOMPARE(text(page, "profilerStartupHeading"),
                 QStringLiteral("Start capturing SQL queries"));
        QCOMPARE(text(page, "profilerStartupState"), QString::fromUtf8("\u25cf  Profiler stopped"));
        QCOMPARE(text(page, "profilerStartupProfileName"), QString());
        QCOMPARE(text(page, "profilerStartupServer"), QString::fromUtf8("MySQL  \u00b7  "));
        QCOMPARE(child<QLineEdit>(page, "profilerStartupAddress")->text(),
                 QStringLiteral("Assigned when Profiler starts"));
        QVERIFY(!child<QPushButton>(page, "profilerStartupCopy")->isEnabled());
        QVERIFY(child(page, "profilerStartupNotice")->isHidden());
        QVERIFY(child(page, "profilerStartupNetworkHint")->isHidden());
        QCOMPARE(page.findChildren<QLabel*>(QStringLiteral("profilerStartupStep")).size(), 3);
        QCOMPARE(page.findChildren<QFrame*>(QStringLiteral("profilerStartupCard")).size(), 2);
        QCOMPARE(child(page, "profilerStartupThirdDescription")->text(),
                 QStringLiteral("After the first query, Profiler will show graphs and TOP. "
                                "History will appear in no_translate and no_translate."));
    }

    void serverLine_data()
    {
        QTest::addColumn<Engine>("dbType");
        QTest::addColumn<int>("method");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("server");
        QTest::newRow("IPv4") << Engine::MySQL << 0 << "127.0.0.1" << 3306
                              << "MySQL  \u00b7  127.0.0.1:3306";
        QTest::newRow("::1") << Engine::MySQL << 0 << "::1" << 3306 << "MySQL  \u00b7  [::1]:3306";
        QTest::newRow("[::1]") << Engine::MariaDB << 0 << "[::1]" << 3306
                               << "MariaDB  \u00b7  [::1]:3306";
        QTest::newRow("empty host") << Engine::MySQL << 0 << "" << 3306 << "MySQL  \u00b7  :3306";
        QTest::newRow("socket profile")
            << Engine::MySQL << 1 << "127.0.0.1" << 3306 << "MySQL  \u00b7  MySQL";
        QTest::newRow("PostgreSQL ignores the socket")
            << Engine::PostgreSQL << 1 << "localhost" << 5432
            << "PostgreSQL  \u00b7  localhost:5432";
        QTest::newRow("Percona") << Engine::Percona << 0 << "db" << 3307
                                 << "Percona Server  \u00b7  db:3307";
        QTest::newRow("unknown engine") << Engine(9) << 0 << "db" << 1 << "MySQL  \u00b7  db:1";
    }

    void serverLine()
    {
        QFETCH(Engine, dbType);
        QFETCH(int, method);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, server);
        ProfilerStartWidget page(nullptr);
        Profile profile = tcpProfile(host, quint32(port), dbType);
        profile.connectionMethod = method;
        page.setContext(profile, ProfilerStartWidget::stopped, false, 0);
        QCOMPARE(text(page, "profilerStartupServer"), server);
        QCOMPARE(text(page, "profilerStartupProfileName"), QStringLiteral("Shop <local>"));
        QCOMPARE(child(page, "profilerStartupProfileName")->toolTip(),
                 QStringLiteral("<p>Shop &lt;local&gt;</p>"));
        QVERIFY(child(page, "profilerStartupServer")->toolTip().startsWith(QLatin1String("<p>")));
    }

    void proxyAddress_data()
    {
        QTest::addColumn<int>("profilerPort");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("copy");
        QTest::newRow("profile port") << 4040 << 0 << "127.0.0.1:4040" << true;
        QTest::newRow("listening port") << 4040 << 5555 << "127.0.0.1:5555" << true;
        QTest::newRow("none known") << 0 << 0 << "Assigned when Profiler starts" << false;
        QTest::newRow("low 16 bits") << 65536 + 4041 << 0 << "127.0.0.1:4041" << true;
    }

    void proxyAddress()
    {
        QFETCH(int, profilerPort);
        QFETCH(int, port);
        QFETCH(QString, address);
        QFETCH(bool, copy);
        ProfilerStartWidget page(nullptr);
        Profile profile;
        profile.profilerPort = quint32(profilerPort);
        page.setContext(profile, ProfilerStartWidget::running, false, quint16(port));
        QCOMPARE(child<QLineEdit>(page, "profilerStartupAddress")->text(), address);
        QCOMPARE(child<QPushButton>(page, "profilerStartupCopy")->isEnabled(), copy);
        QCOMPARE(child<QLineEdit>(page, "profilerStartupAddress")->accessibleName(),
                 QStringLiteral("Proxy address"));
        if (copy) {
            child<QPushButton>(page, "profilerStartupCopy")->click();
            QCOMPARE(QGuiApplication::clipboard()->text(), address);
        }
    }

    void stateTexts_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("cleared");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("pill");
        QTest::addColumn<bool>("startVisible");
        QTest::addColumn<QString>("footer");
        QTest::newRow("stopped")
            << 0 << false << "Start capturing SQL queries"
            << "Choose a connection and start Profiler. Then connect your application through "
               "the proxy."
            << "Profiler stopped" << true << "Start Profiler to begin capturing SQL queries.";
        QTest::newRow("starting")
            << 1 << false << "Starting Profiler"
            << "Opening the proxy listener. Your other tools remain available."
            << "Starting Profiler" << false
            << "Opening the proxy listener. Your other tools remain available.";
        QTest::newRow("running")
            << 2 << false << "Ready to capture queries"
            << "Connect your application through the proxy to see the first queries."
            << "Profiler running" << false
            << "Profiler is running in the background. Waiting for SQL queries.";
        QTest::newRow("history cleared, stopped")
            << 0 << true << "History cleared"
            << "Waiting for new queries. The graphs will return automatically."
            << "Profiler stopped" << true << "Start Profiler to begin capturing SQL queries.";
        QTest::newRow("history cleared, running")
            << 2 << true << "History cleared"
            << "Waiting for new queries. The graphs will return automatically."
            << "Profiler running" << false
            << "Profiler is running in the background. Waiting for SQL queries.";
    }

    void stateTexts()
    {
        QFETCH(int, state);
        QFETCH(bool, cleared);
        QFETCH(QString, heading);
        QFETCH(QString, description);
        QFETCH(QString, pill);
        QFETCH(bool, startVisible);
        QFETCH(QString, footer);
        ProfilerStartWidget page(nullptr);
        page.setContext(Profile(), static_cast<ProfilerStartWidget::State>(state), cleared, 0);
        QCOMPARE(text(page, "profilerStartupHeading"), heading);
        QCOMPARE(text(page, "profilerStartupDescription"), description);
        QCOMPARE(text(page, "profilerStartupState"), QString::fromUtf8("\u25cf  ") + pill);
        QCOMPARE(!child<QPushButton>(page, "profilerStartupStart")->isHidden(), startVisible);
        QCOMPARE(text(page, "profilerStartupFooter"), footer);
    }

    void indexAnalyzerOnlyForMySqlFamily()
    {
        ProfilerStartWidget page(nullptr);
        auto* indexes = child<QPushButton>(page, "profilerStartupIndexes");
        page.setContext(tcpProfile(QStringLiteral("h"), 5432, Engine::PostgreSQL),
                        ProfilerStartWidget::stopped, false, 0);
        QVERIFY(indexes->isHidden());
        page.setContext(tcpProfile(QStringLiteral("h"), 3306, Engine::MySQL),
                        ProfilerStartWidget::stopped, false, 0);
        QVERIFY(!indexes->isHidden());
        for (const char* name :
             {"profilerStartupSql", "profilerStartupMonitor", "profilerStartupIndexes"}) {
            auto* b = child<QPushButton>(page, name);
            QCOMPARE(b->toolTip(), b->text());
        }
        QCOMPARE(indexes->text(), QStringLiteral("Index Analyzer"));
    }

    void networkHint()
    {
        ProfilerStartWidget page(nullptr);
        Profile profile;
        profile.networkConnections = true;
        page.setContext(profile, ProfilerStartWidget::stopped, false, 0);
        QVERIFY(!child(page, "profilerStartupNetworkHint")->isHidden());
        profile.networkConnections = false;
        page.setContext(profile, ProfilerStartWidget::stopped, false, 0);
        QVERIFY(child(page, "profilerStartupNetworkHint")->isHidden());
    }

    void captureNotice_data()
    {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<QString>("amber");
        QTest::addColumn<QString>("running");
        QTest::newRow("light") << QColor(Qt::white) << "#846016"
                               << "#20743c";
        QTest::newRow("lightness 128") << QColor(128, 128, 128) << "#846016"
                                       << "#20743c";
        QTest::newRow("lightness 127") << QColor(127, 127, 127) << "#e9c779"
                                       << "#8ae0aa";
        QTest::newRow("dark") << QColor(Qt::black) << "#e9c779"
                              << "#8ae0aa";
    }

    void captureNotice()
    {
        QFETCH(QColor, window);
        QFETCH(QString, amber);
        QFETCH(QString, running);
        QPalette pal;
        pal.setColor(QPalette::Window, window);
        QWidget host;
        host.setPalette(pal);
        auto* page = new ProfilerStartWidget(nullptr, &host);
        page->setContext(Profile(), ProfilerStartWidget::running, false, 0);
        QLabel* notice = child(*page, "profilerStartupNotice");
        page->setCaptureNotice(QStringLiteral("Capture failed for one connection"));
        QVERIFY(!notice->isHidden());
        QCOMPARE(notice->text(), QStringLiteral("Capture failed for one connection"));
        QVERIFY2(notice->styleSheet().contains(QLatin1String("color:") + amber),
                 qPrintable(notice->styleSheet()));
        QVERIFY(child(*page, "profilerStartupState")
                    ->styleSheet()
                    .contains(QLatin1String("color:") + running));
        page->setCaptureNotice(QString());
        QVERIFY(notice->isHidden());
    }

    void styleSheetsOnlyWhenStateOrPaletteChanges()
    {
        // The page's own palette is the style sheet's business: colours come from the
        // application, as the theme sets them.
        ProfilerStartWidget page(nullptr);
        QLabel* pill = child(page, "profilerStartupState");
        StyleChanges changes(pill);
        page.setContext(Profile(), ProfilerStartWidget::starting, false, 0);
        const int once = changes.count;
        QVERIFY(once > 0);
        const QString startingSheet = pill->styleSheet();
        QVERIFY(startingSheet.contains(QLatin1String("#846016")));
        page.setContext(Profile(), ProfilerStartWidget::starting, true, 4040);
        QCOMPARE(changes.count, once);
        page.setContext(Profile(), ProfilerStartWidget::running, false, 0);
        QVERIFY(changes.count > once);
        QVERIFY(pill->styleSheet() != startingSheet);

        // A palette change re-applies the theme on the next turn of the event loop.
        const int before = changes.count;
        const QPalette saved = QApplication::palette();
        QPalette pal = saved;
        pal.setColor(QPalette::Window, Qt::black);
        QApplication::setPalette(pal);
        QTRY_VERIFY(pill->styleSheet().contains(QLatin1String("#8ae0aa")));
        QApplication::setPalette(saved);
        QVERIFY(changes.count > before);
        QVERIFY(page.styleSheet().startsWith(QLatin1String("#profilerStartPage QLabel { color:")));
    }

    void buttonsEmitTheirSignals()
    {
        ProfilerStartWidget page(nullptr);
        const struct
        {
            const char* button;
            void (ProfilerStartWidget::*signal)();
        } rows[] = {{"profilerStartupStart", &ProfilerStartWidget::startRequested},
                    {"profilerStartupConnection", &ProfilerStartWidget::connectionRequested},
                    {"profilerStartupSql", &ProfilerStartWidget::sqlRequested},
                    {"profilerStartupMonitor", &ProfilerStartWidget::monitorRequested},
                    {"profilerStartupIndexes", &ProfilerStartWidget::indexesRequested}};
        for (const auto& row : rows) {
            QSignalSpy spy(&page, row.signal);
            child<QPushButton>(page, row.button)->click();
            QVERIFY2(spy.size() == 1, row.button);
        }
    }

    void languageSwitchReappliesTexts()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile file(dir.filePath(QStringLiteral("test.lng")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<general><version>"
                   "<language>Test</language><compatible>6.1</compatible></version>"
                   "<flow_view><flow_title>Live flow</flow_title></flow_view>"
                   "<sessions_view><session_title>Session list</session_title></sessions_view>"
                   "<query_tools><text source=\"Start Profiler\">Go</text></query_tools>"
                   "</general>\n");
        file.close();
        languageEngine le(nullptr, nullptr, dir.path());
        ProfilerStartWidget page(&le);
        QVERIFY(
            text(page, "profilerStartupThirdDescription").contains(QLatin1String("no_translate")));
        le.changeLanguage(QStringLiteral("test"));
        QCOMPARE(text(page, "profilerStartupThirdDescription"),
                 QStringLiteral("After the first query, Profiler will show graphs and TOP. "
                                "History will appear in Live flow and Session list."));
        QCOMPARE(child<QPushButton>(page, "profilerStartupStart")->text(), QStringLiteral("Go"));
    }

    void instructionCardShowsTheLogo()
    {
        QPalette pal;
        pal.setColor(QPalette::Base, Qt::white);
        ProfilerStartWidget page(nullptr);
        page.setPalette(pal);
        page.resize(900, 900);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        const auto cards = page.findChildren<QFrame*>(QStringLiteral("profilerStartupCard"));
        QFrame* card = cards.last();
        QVERIFY(card->width() > 482);
        const QImage image = card->grab().toImage();
        const qreal dpr = image.devicePixelRatio();
        // The logo square is 160 wide, 20 pixels from the right, standing on the bottom edge.
        const QPoint centre(card->width() - 20 - 80, card->height() - 80);
        const QColor logo = image.pixelColor(centre * dpr);
        const QColor plain = image.pixelColor(QPoint(card->width() - 12, 12) * dpr);
        QVERIFY2(logo != plain, qPrintable(logo.name() + plain.name()));
    }

    void watermarkGeometry_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("logo");
        QTest::newRow("narrow column") << QSize(100, 500) << QRect(16, 412, 68, 68);
        QTest::newRow("square") << QSize(400, 400) << QRect(110, 200, 180, 180);
        QTest::newRow("24 high") << QSize(240, 24) << QRect();
        QTest::newRow("25 high") << QSize(240, 25) << QRect(119, 4, 1, 1);
        QTest::newRow("32 wide") << QSize(32, 400) << QRect();
    }

    void watermarkGeometry()
    {
        QFETCH(QSize, size);
        QFETCH(QRect, logo);
        QCOMPARE(ProfilerWatermark::logoRect(size), logo);
    }

    void watermarkPixmapAtFractionalRatio()
    {
        QCOMPARE(ProfilerWatermark::pixmapSide(67, 1.5), 101);
        QCOMPARE(ProfilerWatermark::pixmapSide(68, 1.0), 68);
        QCOMPARE(ProfilerWatermark::pixmapSide(68, 2.0), 136);
    }

    void watermarkPaints()
    {
        QPalette pal;
        pal.setColor(QPalette::Window, Qt::white);
        ProfilerWatermark mark;
        mark.setPalette(pal);
        mark.setAutoFillBackground(true);
        mark.resize(240, 400);
        const QImage image = mark.grab().toImage();
        const QRect logo = ProfilerWatermark::logoRect(mark.size());
        const qreal dpr = image.devicePixelRatio();
        QVERIFY(image.pixelColor(logo.center() * dpr) != QColor(Qt::white));
        QCOMPARE(image.pixelColor(QPoint(2, 2) * dpr), QColor(Qt::white));
    }
};

QTEST_MAIN(tst_ProfilerStartWidget)
#include "tst_profilerstartwidget.moc"
