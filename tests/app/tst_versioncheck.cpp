#include "app/versioncheck.h"
#include "support/modaldriver.h"
#include "support/windowfixture.h"

#include <QDesktopServices>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QToolButton>

// The version check against a small HTTP server of the test's own on the loopback address, and
// the help button that opens the about box.
class tst_VersionCheck : public QObject
{
    Q_OBJECT

    WindowFixture fixture;
    QTcpServer server;
    QMap<QByteArray, QByteArray> replies; // path -> whole HTTP response; missing: never answered
    QList<QByteArray> requested;
    QList<QUrl> opened;

    QByteArray http(const QByteArray& status, const QByteArray& body,
                    const QByteArray& extraHeaders = {})
    {
        return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\nConnection: close\r\n" + extraHeaders + "\r\n"
            + body;
    }

    static constexpr int kTimeoutMs = 500;
    QUrl endpoint() const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort()));
    }

    QString update(const char* key) const
    {
        return languageEngine::text(fixture.le->updateTexts, QLatin1String(key));
    }

    void serve(QTcpSocket* socket)
    {
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            const QByteArray request = socket->peek(8192);
            if (!request.contains("\r\n\r\n"))
                return;
            const QByteArray target = request.split(' ').value(1);
            requested.append(target);
            const qsizetype query = target.indexOf('?');
            const QByteArray path = query < 0 ? target : target.left(query);
            if (replies.contains(path)) {
                socket->write(replies.value(path));
                socket->disconnectFromHost();
            }
        });
    }

public slots:
    void openUrl(const QUrl& url) { opened.append(url); }

private slots:
    void initTestCase()
    {
        QVERIFY(fixture.build([](Settings& s) { s.checkUpdate = false; }));
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection())
                serve(socket);
        });
        fixture.window->findChild<VersionCheck*>()->setEndpoint(endpoint(), kTimeoutMs);
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl");
    }
    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        fixture.reset();
    }

    void answers_data()
    {
        QTest::addColumn<QByteArray>("response"); // empty: the server never answers
        QTest::addColumn<bool>("askedByUser");
        QTest::addColumn<QString>("box"); // "", "newer", "none", "latest"
        QTest::addColumn<bool>("chooseYes");
        QTest::addColumn<QString>("opens");

        const QByteArray newer
            = "{\"version\":\"9.2.0\",\"need_update\":\"yes\",\"link\":\"https://127.0.0.1/get\"}";
        QTest::newRow("newer, yes opens the link")
            << http("200 OK", newer) << false << "newer" << true << "https://127.0.0.1/get";
        QTest::newRow("newer, no opens nothing")
            << http("200 OK", newer) << true << "newer" << false << "";
        QTest::newRow("newer with a file link opens nothing") << http(
            "200 OK",
            "{\"version\":\"9.2.0\",\"need_update\":\"yes\",\"link\":\"file:///etc/passwd\"}")
                                                              << false << "newer" << true << "";
        QTest::newRow("same version at start-up shows nothing")
            << http("200 OK", "{\"version\":\"6.1.0\",\"need_update\":\"no\",\"link\":\"x\"}")
            << false << "" << false << "";
        QTest::newRow("same version asked shows the latest box")
            << http("200 OK", "{\"version\":\"6.1.0\",\"need_update\":\"no\",\"link\":\"x\"}")
            << true << "latest" << false << "";
        QTest::newRow("Yes in capitals is not yes")
            << http("200 OK", "{\"version\":\"9.2.0\",\"need_update\":\"Yes\",\"link\":\"x\"}")
            << false << "" << false << "";
        // Failures are told only to a user who asked: offline, the start-up check showed a box
        // over the window at every start.
        for (const bool asked : {false, true}) {
            const char* const who = asked ? "asked" : "at start-up";
            const QString failed = asked ? QStringLiteral("none") : QString();
            QTest::addRow("null link, %s", who)
                << http("200 OK", "{\"version\":\"9.2.0\",\"need_update\":\"yes\",\"link\":null}")
                << asked << failed << false << "";
            QTest::addRow("garbage, %s", who)
                << http("200 OK", "<html>nope</html>") << asked << failed << false << "";
            QTest::addRow("empty body, %s", who)
                << http("200 OK", "") << asked << failed << false << "";
            QTest::addRow("array, %s", who)
                << http("200 OK", "[1,2]") << asked << failed << false << "";
            QTest::addRow("huge, %s", who)
                << http("200 OK", "{\"version\":\"" + QByteArray(300000, 'x') + "\"}") << asked
                << failed << false << "";
            QTest::addRow("not found, %s", who)
                << http("404 Not Found", "{}") << asked << failed << false << "";
            QTest::addRow("timeout, %s", who) << QByteArray() << asked << failed << false << "";
        }
        QTest::newRow("redirect is followed")
            << http("302 Found", "", "Location: /moved/\r\n") << false << "newer" << false << "";
    }
    void answers()
    {
        QFETCH(QByteArray, response);
        QFETCH(bool, askedByUser);
        QFETCH(QString, box);
        QFETCH(bool, chooseYes);
        QFETCH(QString, opens);

        replies.clear();
        requested.clear();
        opened.clear();
        if (!response.isEmpty())
            replies.insert("/version/win/", response);
        replies.insert(
            "/moved/",
            http("200 OK", "{\"version\":\"9.2.0\",\"need_update\":\"yes\",\"link\":\"x\"}"));
        // A check of its own, so that no earlier row's question carries over.
        VersionCheck check(fixture.le.get(), fixture.window.get());
        check.setEndpoint(endpoint(), kTimeoutMs);

        ModalDriver driver;
        if (box == QLatin1String("newer"))
            driver.expectBox(QMessageBox::Information, update("update_title") + " v9.2.0",
                             update("update_confirm1_str") + "\nv9.2.0\n"
                                 + update("update_confirm2_str"),
                             chooseYes ? QMessageBox::Yes : QMessageBox::No);
        else if (box == QLatin1String("none"))
            driver.expectBox(QMessageBox::Information, update("update_title"),
                             update("no_get_info_str"));
        else if (box == QLatin1String("latest"))
            driver.expectBox(QMessageBox::Information, update("update_title"),
                             update("no_updates_str"));

        QSignalSpy answered(&check, &VersionCheck::answered);
        check.check(askedByUser);
        QTRY_COMPARE_WITH_TIMEOUT(answered.count(), 1, 10000);
        if (!box.isEmpty())
            TESSIVO_WAIT_MODALS(driver, 10000);
        QCoreApplication::processEvents();
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(driver.handledCount(), box.isEmpty() ? 0 : 1);
        // The program's version and word size.
        QCOMPARE(requested.value(0), QByteArray("/version/win/?ver=6.1.0&lang=english&bit=64"));
        QCOMPARE(opened.size(), opens.isEmpty() ? 0 : 1);
        if (!opens.isEmpty())
            QCOMPARE(opened.first(), QUrl(opens));
    }

    void askingOnceKeepsShowingTheLatestBox()
    {
        replies.clear();
        replies.insert(
            "/version/win/",
            http("200 OK", "{\"version\":\"6.1.0\",\"need_update\":\"no\",\"link\":\"x\"}"));
        // The window's own check: the user asked once, and the later start-up style check still
        // shows its answer.
        for (const bool asked : {true, false}) {
            ModalDriver driver;
            driver.expectBox(QMessageBox::Information, update("update_title"),
                             update("no_updates_str"));
            fixture.window->checkUpdates(asked);
            TESSIVO_WAIT_MODALS(driver, 10000);
        }
    }

    void helpButtonIsCheckedWhileTheAboutBoxRuns()
    {
        auto* help = fixture.window->findChild<QToolButton*>(QStringLiteral("helpBtn"));
        QVERIFY(help);
        QVERIFY(!help->isChecked());
        bool checkedInside = false;
        ModalDriver driver;
        driver.expectDialog(
            languageEngine::text(fixture.le->aboutTexts, QStringLiteral("about_title")),
            [&](QDialog* dialog) {
                checkedInside = help->isChecked();
                dialog->reject();
            });
        help->click();
        TESSIVO_VERIFY_MODALS(driver);
        QVERIFY(checkedInside);
        QVERIFY(!help->isChecked());
    }
};

QTEST_MAIN(tst_VersionCheck)
#include "tst_versioncheck.moc"
