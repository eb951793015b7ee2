// The relay pump on real loopback sockets: what its observer sees of the relayed bytes and of the
// end of the connection. (The back-pressure rules are exercised through both engines' relays.)
#include "capture/relaypump.h"
#include "support/rawpeer.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QTcpServer>
#include <QtTest>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Hashes the copies in each direction and logs the calls, checking that nothing follows the end.
class RecordingObserver : public RelayObserver
{
public:
    void relayedToServer(QByteArrayView chunk) override
    {
        calls << (closings ? QStringLiteral("late") : QStringLiteral("server"));
        toServer.addData(chunk);
        toServerBytes += chunk.size();
    }
    void relayedToClient(QByteArrayView chunk) override
    {
        calls << (closings ? QStringLiteral("late") : QStringLiteral("client"));
        toClient.addData(chunk);
        toClientBytes += chunk.size();
    }
    void relayClosing(qint64 connectionMs) override
    {
        ++closings;
        closingMs = connectionMs;
    }

    QCryptographicHash toServer {QCryptographicHash::Sha1};
    QCryptographicHash toClient {QCryptographicHash::Sha1};
    qint64 toServerBytes = 0;
    qint64 toClientBytes = 0;
    int closings = 0;
    qint64 closingMs = -1;
    QStringList calls;
};

// Every accepted socket becomes a pump to targetPort, with the observer when one is set.
class PumpListener : public QTcpServer
{
public:
    quint16 targetPort = 0;
    RelayObserver* observer = nullptr;
    QPointer<RelayPump> pump;
    QStringList order; // the observer's closing, then the pump's signals
    RecordingObserver* recording = nullptr;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* relay = new RelayPump(this);
        pump = relay;
        relay->setObserver(observer);
        connect(relay, &RelayPump::ended, this, [this] {
            order << QStringLiteral("ended after %1 closing")
                         .arg(recording ? recording->closings : 0);
        });
        connect(relay, &RelayPump::finished, this, [this, relay] {
            order << QStringLiteral("finished");
            relay->deleteLater();
        });
        if (!relay->adopt(descriptor)) {
            relay->close();
            return;
        }
        relay->connectToServer(QStringLiteral("127.0.0.1"), targetPort);
    }
};

constexpr qint64 kMiB = 1024 * 1024;

// A listener that keeps the accepted descriptor for the test to use directly.
class DescriptorListener : public QTcpServer
{
public:
    int descriptor = -1;

protected:
    void incomingConnection(qintptr accepted) override { descriptor = int(accepted); }
};

// Bytes waiting unread in a descriptor's receive queue.
int unreadBytes(int fd)
{
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

} // namespace

class tst_RelayPump : public QObject
{
    Q_OBJECT

private slots:
    void observerSeesEveryRelayedByteOnce_data()
    {
        QTest::addColumn<bool>("observed");
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("observed, 8 MiB") << true << 8 * kMiB;
        QTest::newRow("observed, one byte") << true << qint64(1);
        QTest::newRow("no observer") << false << 8 * kMiB;
    }

    // Random bytes both ways at once: the copies the observer gets, in each direction, are exactly
    // the bytes the other side received, in order; the end comes once, before ended() and
    // finished(), and no copy follows it.
    void observerSeesEveryRelayedByteOnce()
    {
        QFETCH(bool, observed);
        QFETCH(qint64, bytes);
        RecordingObserver observer;
        RawPeerServer database;
        PumpListener proxy;
        proxy.recording = &observer;
        if (observed)
            proxy.observer = &observer;
        QVERIFY(database.listen(QHostAddress::LocalHost));
        QVERIFY(proxy.listen(QHostAddress::LocalHost));
        proxy.targetPort = database.serverPort();
        const qintptr d = RawPeer::connectTo(proxy.serverPort());
        QVERIFY(d != -1);
        RawPeer app(d);
        QTRY_VERIFY(database.peer && proxy.pump);
        RawPeer* db = database.peer;
        app.sendStream(bytes, 7);
        db->sendStream(bytes, 13, 64 * 1024);
        QTRY_VERIFY_WITH_TIMEOUT(app.received() == bytes && db->received() == bytes, 60000);
        app.closeNow();
        QTRY_COMPARE(proxy.order.size(), 2);
        QVERIFY(!proxy.pump);

        QCOMPARE(db->receivedHash(), app.sentHash());
        QCOMPARE(app.receivedHash(), db->sentHash());
        QVERIFY(!observer.calls.contains(QStringLiteral("late")));
        if (observed) {
            QCOMPARE(observer.toServerBytes, bytes);
            QCOMPARE(observer.toClientBytes, bytes);
            QCOMPARE(observer.toServer.result(), app.sentHash());
            QCOMPARE(observer.toClient.result(), db->sentHash());
            QCOMPARE(observer.closings, 1);
            QVERIFY(observer.closingMs >= 0);
            QCOMPARE(proxy.order,
                     (QStringList {QStringLiteral("ended after 1 closing"),
                                   QStringLiteral("finished")}));
        } else {
            QVERIFY(observer.calls.isEmpty());
            QCOMPARE(observer.closings, 0);
        }
    }

    void lastWordsOfAPeerThatResetsReachTheOther_data()
    {
        QTest::addColumn<bool>("serverResets");
        QTest::addColumn<bool>("relayHoldsBytes");
        QTest::newRow("server resets") << true << false;
        QTest::newRow("application resets") << false << false;
        QTest::newRow("server resets, relay holds bytes for it") << true << true;
        QTest::newRow("application resets, relay holds bytes for it") << false << true;
    }

    // A peer answers and closes with bytes of ours still unread, so its kernel resets the
    // connection, while the other side is still sending: a server that refuses an oversized packet
    // does this with its error. The answer reaches the other side before the relay ends, as it
    // would without the relay in between.
    void lastWordsOfAPeerThatResetsReachTheOther()
    {
        QFETCH(bool, serverResets);
        QFETCH(bool, relayHoldsBytes);
        DescriptorListener database;
        PumpListener proxy;
        QVERIFY(database.listen(QHostAddress::LocalHost));
        QVERIFY(proxy.listen(QHostAddress::LocalHost));
        proxy.targetPort = database.serverPort();
        const int app = int(RawPeer::connectTo(proxy.serverPort()));
        QVERIFY(app != -1);
        QTRY_VERIFY(database.descriptor != -1 && proxy.pump);
        const int resetting = serverResets ? database.descriptor : app;
        const int other = serverResets ? app : database.descriptor;

        // Bytes the resetting peer will leave unread.
        const QByteArray unread(100, 'u');
        QCOMPARE(::send(other, unread.constData(), size_t(unread.size()), MSG_NOSIGNAL),
                 ssize_t(unread.size()));
        QTRY_COMPARE(unreadBytes(resetting), int(unread.size()));

        if (relayHoldsBytes) {
            // The resetting peer reads nothing, so the relay ends up holding bytes for it.
            const QByteArray block(1024 * 1024, 'b');
            QTRY_VERIFY_WITH_TIMEOUT((::send(other, block.constData(), size_t(block.size()),
                                             MSG_NOSIGNAL | MSG_DONTWAIT),
                                      proxy.pump->unsentBytes(serverResets) > 0),
                                     20000);
        }

        // In one go, before the relay runs again: the other side sends more, the resetting peer
        // answers and closes.
        const QByteArray more(4096, 'm');
        const QByteArray answer("the last words before the reset");
        (void)::send(other, more.constData(), size_t(more.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        QCOMPARE(::send(resetting, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL),
                 ssize_t(answer.size()));
        ::close(resetting);

        RawPeer receiver(other);
        receiver.setKeepLimit(1024);
        QTRY_VERIFY(receiver.peerClosed());
        QCOMPARE(receiver.kept(), answer);
        QTRY_COMPARE(proxy.order.size(), 2);
    }

    // No server: the observer hears of the end once and sees no bytes; the pump finishes.
    void unreachableServerEndsOnce()
    {
        RecordingObserver observer;
        PumpListener proxy;
        proxy.recording = &observer;
        proxy.observer = &observer;
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        proxy.targetPort = closed.serverPort();
        closed.close();
        QVERIFY(proxy.listen(QHostAddress::LocalHost));
        const qintptr d = RawPeer::connectTo(proxy.serverPort());
        QVERIFY(d != -1);
        RawPeer app(d);
        QTRY_VERIFY(app.peerClosed());
        QTRY_COMPARE(proxy.order.size(), 2);
        QCOMPARE(observer.closings, 1);
        QVERIFY(observer.calls.isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_RelayPump)
#include "tst_relaypump.moc"
