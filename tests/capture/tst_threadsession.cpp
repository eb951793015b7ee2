#include "capture/relaypump.h"
#include "capture/threadsession.h"
#include "support/rawpeer.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The proxy's side for these tests: every accepted socket becomes a started relay to target.
class RelayListener : public QTcpServer
{
public:
    quint16 targetPort = 0;
    bool capture = false;
    QPointer<ThreadSession> relay;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        relay
            = new ThreadSession(descriptor, QStringLiteral("127.0.0.1"), targetPort, capture, this);
        relay->start();
    }
};

constexpr qint64 kMiB = 1024 * 1024;

} // namespace

class tst_ThreadSession : public QObject
{
    Q_OBJECT

    RawPeerServer* database = nullptr;
    RelayListener* proxy = nullptr;
    RawPeer* app = nullptr;

    // The application connects through the relay; the fake database accepts.
    [[nodiscard]] bool connectThrough(bool capture)
    {
        database = new RawPeerServer(this);
        proxy = new RelayListener;
        proxy->setParent(this);
        if (!database->listen(QHostAddress::LocalHost) || !proxy->listen(QHostAddress::LocalHost))
            return false;
        proxy->targetPort = database->serverPort();
        proxy->capture = capture;
        const qintptr d = RawPeer::connectTo(proxy->serverPort());
        if (d == -1)
            return false;
        app = new RawPeer(d, this);
        return QTest::qWaitFor([&] { return database->peer && proxy->relay; }, 5000);
    }

private slots:
    void cleanup()
    {
        delete app;
        app = nullptr;
        delete proxy;
        proxy = nullptr;
        delete database;
        database = nullptr;
    }

    void bytesArriveUnchangedBothWays_data()
    {
        QTest::addColumn<bool>("capture");
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("relay only") << false << 64 * kMiB;
        QTest::newRow("capture") << true << 64 * kMiB;
        QTest::newRow("one byte, relay only") << false << qint64(1);
    }

    // Random bytes in random write sizes, both directions at once: each side must receive exactly
    // what the other sent, in order.
    void bytesArriveUnchangedBothWays()
    {
        QFETCH(bool, capture);
        QFETCH(qint64, bytes);
        QVERIFY(connectThrough(capture));
        RawPeer* db = database->peer;
        app->sendStream(bytes, 11);
        db->sendStream(bytes, 29, 64 * 1024);
        QTRY_VERIFY_WITH_TIMEOUT(app->received() == bytes && db->received() == bytes, 60000);
        QCOMPARE(db->receivedHash(), app->sentHash());
        QCOMPARE(app->receivedHash(), db->sentHash());
        QVERIFY(proxy->relay);
    }

    // A reader that stops reading while the server sends 200 MiB: the relay holds at most 1 MiB,
    // the heap barely moves, and every byte arrives once the reader resumes.
    void stalledReaderBoundsMemory()
    {
        QVERIFY(connectThrough(false));
        RawPeer* db = database->peer;
        const qint64 total = 200 * kMiB;
        const qint64 heapBefore = heapInUse();
        app->setReading(false);
        db->sendStream(total, 5);
        QTRY_COMPARE_WITH_TIMEOUT(proxy->relay->unsentBytes(false), RelayPump::kMaxUnsentBytes,
                                  20000);
        // The relay has stopped reading: the server's writes stall in the kernel.
        QTRY_VERIFY_WITH_TIMEOUT(db->blocked(), 5000);
        QCOMPARE(proxy->relay->unsentBytes(false), RelayPump::kMaxUnsentBytes);
        QVERIFY(db->sent() < total);
        const qint64 growth = heapInUse() - heapBefore;
        QVERIFY2(growth <= 3 * kMiB, qPrintable(QString::number(growth)));

        app->setReading(true);
        QTRY_COMPARE_WITH_TIMEOUT(app->received(), total, 60000);
        QCOMPARE(app->receivedHash(), db->sentHash());
        QCOMPARE(proxy->relay->unsentBytes(false), 0);
    }

    // The application closes while the relay holds back its last bytes because the server is
    // not reading: those bytes still reach the server before the relay closes towards it.
    void clientCloseDeliversHeldBytes()
    {
        QVERIFY(connectThrough(false));
        RawPeer* db = database->peer;
        db->setReading(false);
        db->setReceiveBuffer(64 * 1024);
        app->sendStream(256 * kMiB, 3);
        QTRY_VERIFY_WITH_TIMEOUT(
            proxy->relay->unsentBytes(true) == RelayPump::kMaxUnsentBytes && app->blocked(), 10000);
        // Everything the application wrote is in the kernel; closing sends it, then the end.
        app->closeNow();
        const qint64 total = app->sent();
        db->setReading(true);
        QTRY_COMPARE_WITH_TIMEOUT(db->received(), total, 10000);
        QTRY_VERIFY(db->peerClosed());
        QCOMPARE(db->receivedHash(), app->sentHash());
        QTRY_VERIFY(!proxy->relay);
    }

    // The server sends its last bytes and closes: the application gets them, then the close.
    void serverCloseDeliversLastBytes()
    {
        QVERIFY(connectThrough(false));
        RawPeer* db = database->peer;
        const QByteArray last("\x17\x00\x00\x01\xff\x15\x04#28000Access denied", 27);
        app->setKeepLimit(1024);
        db->send(last);
        db->closeWhenSent();
        QTRY_VERIFY(app->peerClosed());
        QCOMPARE(app->kept(), last);
        QTRY_VERIFY(!proxy->relay);
    }

    // The application leaves in the middle of a large result: the relay closes at once and the
    // server sees its connection end.
    void clientCloseMidResult()
    {
        QVERIFY(connectThrough(false));
        RawPeer* db = database->peer;
        db->sendStream(100 * kMiB, 9);
        QTRY_VERIFY(app->received() > kMiB);
        app->closeNow();
        QTRY_VERIFY(!proxy->relay);
        QTRY_VERIFY(db->peerClosed());
        QVERIFY(db->sent() < 100 * kMiB);
    }

    // The application speaks before the relay has reached the server: nothing is lost.
    void firstBytesBeforeServerConnects()
    {
        database = new RawPeerServer(this);
        proxy = new RelayListener;
        proxy->setParent(this);
        database->keepLimit = 64;
        QVERIFY(database->listen(QHostAddress::LocalHost));
        QVERIFY(proxy->listen(QHostAddress::LocalHost));
        proxy->targetPort = database->serverPort();
        const qintptr d = RawPeer::connectTo(proxy->serverPort());
        QVERIFY(d != -1);
        // Written into the kernel before the event loop has even accepted the connection.
        const QByteArray hello("\x05\x00\x00\x00\x03hello", 10);
        QCOMPARE(::send(int(d), hello.constData(), size_t(hello.size()), 0), hello.size());
        app = new RawPeer(d, this);
        QTRY_VERIFY(database->peer);
        QTRY_COMPARE(database->peer->kept(), hello);
    }

    // No server listens: the application sees its connection closed without a byte.
    void serverRefuses()
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 closedPort = probe.serverPort();
        probe.close();
        proxy = new RelayListener;
        proxy->setParent(this);
        proxy->targetPort = closedPort;
        QVERIFY(proxy->listen(QHostAddress::LocalHost));
        const qintptr d = RawPeer::connectTo(proxy->serverPort());
        QVERIFY(d != -1);
        app = new RawPeer(d, this);
        QTRY_VERIFY(app->peerClosed());
        QCOMPARE(app->received(), 0);
        QTRY_VERIFY(!proxy->relay);
    }

    // A server whose accept queue is full never completes the handshake: the relay gives up
    // after its connect time-out and closes the application's connection.
    void connectTimeout()
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(listener != -1);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        QCOMPARE(::listen(listener, 0), 0);
        socklen_t length = sizeof address;
        QCOMPARE(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        // Fill the accept queue: further handshakes are dropped by the kernel.
        const qintptr filler = RawPeer::connectTo(ntohs(address.sin_port));
        QVERIFY(filler != -1);

        proxy = new RelayListener;
        proxy->setParent(this);
        proxy->targetPort = ntohs(address.sin_port);
        QVERIFY(proxy->listen(QHostAddress::LocalHost));
        QElapsedTimer clock;
        clock.start();
        const qintptr d = RawPeer::connectTo(proxy->serverPort());
        QVERIFY(d != -1);
        app = new RawPeer(d, this);
        QTRY_VERIFY_WITH_TIMEOUT(app->peerClosed(), RelayPump::kConnectTimeoutMs + 5000);
        QVERIFY2(clock.elapsed() >= RelayPump::kConnectTimeoutMs - 100,
                 qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(app->received(), 0);
        QTRY_VERIFY(!proxy->relay);
        ::close(int(filler));
        ::close(listener);
    }

    void connectionDurationClampsAtADay_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QTime>("duration");
        QTest::newRow("none") << qint64(0) << QTime(0, 0);
        QTest::newRow("1.5 s") << qint64(1500) << QTime(0, 0, 1, 500);
        QTest::newRow("last moment of the day") << qint64(86399999) << QTime(23, 59, 59, 999);
        QTest::newRow("a whole day") << qint64(86400000) << QTime(23, 59, 59, 999);
        QTest::newRow("a day and an hour") << qint64(90000000) << QTime(23, 59, 59, 999);
        QTest::newRow("beyond 32 bits") << (qint64(1) << 33) << QTime(23, 59, 59, 999);
    }

    // A connection of a day or more used to wrap round to a short duration.
    void connectionDurationClampsAtADay()
    {
        QFETCH(qint64, ms);
        QFETCH(QTime, duration);
        QCOMPARE(ThreadHandler::connectionDuration(ms), duration);
    }

    // stop acts once, whenever it comes; the relay then deletes itself.
    void stopTwice()
    {
        QVERIFY(connectThrough(false));
        QPointer<ThreadSession> relay = proxy->relay;
        QSignalSpy destroyed(relay.data(), &QObject::destroyed);
        relay->stop();
        relay->stop();
        QTRY_COMPARE(destroyed.count(), 1);
        QTRY_VERIFY(app->peerClosed());
        QTRY_VERIFY(database->peer->peerClosed());
    }

    // A relay without capture never reports anything.
    void relayOnlyEmitsNothing()
    {
        QVERIFY(connectThrough(false));
        QSignalSpy started(proxy->relay.data(), &ThreadSession::startSession);
        QSignalSpy queries(proxy->relay.data(), &ThreadSession::newQueries);
        QSignalSpy ended(proxy->relay.data(), &ThreadSession::disconnectSession);
        database->peer->send(QByteArray("\x0a\x00\x00\x00\x0a"
                                        "5.5.5\0",
                                        11));
        QTRY_COMPARE(app->received(), 11);
        app->closeNow();
        QTRY_VERIFY(!proxy->relay);
        QCOMPARE(started.count(), 0);
        QCOMPARE(queries.count(), 0);
        QCOMPARE(ended.count(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_ThreadSession)
#include "tst_threadsession.moc"
