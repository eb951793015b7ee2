#include "capture/threadhandover.h"
#include "proxy/proxyserver.h"
#include "registry/mngrsessions.h"
#include "settings/languageengine.h"
#include "settings/settings.h"
#include "support/rawpeer.h"
#include "support/testservers.h"

#include <QAbstractEventDispatcher>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The number the next new descriptor gets: a limit at it leaves no room for another.
int lowestFreeDescriptor()
{
    const int probe = ::dup(0);
    ::close(probe);
    return probe;
}

// Lowers the soft open-files limit for as long as it lives; the limit it found comes back however
// the test ends.
class OpenFilesLimit
{
public:
    explicit OpenFilesLimit(rlim_t soft)
    {
        ok = ::getrlimit(RLIMIT_NOFILE, &saved) == 0;
        rlimit tight = saved;
        tight.rlim_cur = soft;
        ok = ok && ::setrlimit(RLIMIT_NOFILE, &tight) == 0;
    }
    ~OpenFilesLimit() { (void)::setrlimit(RLIMIT_NOFILE, &saved); }
    OpenFilesLimit(const OpenFilesLimit&) = delete;
    OpenFilesLimit& operator=(const OpenFilesLimit&) = delete;
    bool ok = false;

private:
    rlimit saved {};
};

} // namespace

namespace QTest {
template<>
char* toString(const StatementRates& rates)
{
    return qstrdup(QStringLiteral("all %1, select %2, update %3, insert %4, delete %5, other %6")
                       .arg(rates.all)
                       .arg(rates.selects)
                       .arg(rates.updates)
                       .arg(rates.inserts)
                       .arg(rates.deletes)
                       .arg(rates.other)
                       .toUtf8()
                       .constData());
}
} // namespace QTest

class tst_ProxyServer : public QObject
{
    Q_OBJECT

    QTemporaryDir dataDir;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<languageEngine> le;
    std::unique_ptr<MngrSessions> mngr;
    std::unique_ptr<ProxyServer> proxy;
    RawPeerServer* database = nullptr;

    // A settings object whose current profile relays to the fake database on a port of the
    // system's choosing.
    void makeSettings(bool alwaysTunneling, bool networkConnections = false)
    {
        settings = std::make_unique<Settings>();
        settings->alwaysTunneling = alwaysTunneling;
        Profile* profile = settings->current();
        profile->host = QStringLiteral("127.0.0.1");
        profile->port = database->serverPort();
        profile->profilerPort = 0;
        profile->networkConnections = networkConnections;
        // The database monitor would connect to the fake database too and take its peer.
        profile->statusCheck = false;
        le = std::make_unique<languageEngine>(settings.get());
        QVERIFY(le->loadLanguage(QStringLiteral("english")));
        mngr = std::make_unique<MngrSessions>(settings.get(), nullptr, 100);
        proxy = std::make_unique<ProxyServer>(settings.get(), mngr.get(), le.get());
    }

    // A client of the proxy whose bytes reach the fake database.
    [[nodiscard]] RawPeer* connectClient(const QHostAddress& address = QHostAddress::LocalHost)
    {
        QTcpSocket socket;
        socket.connectToHost(address, proxy->listeningPort());
        if (!socket.waitForConnected(5000))
            return nullptr;
        const qintptr d = ::dup(int(socket.socketDescriptor()));
        socket.abort();
        return new RawPeer(d, this);
    }

    // Sends a few bytes through the proxy and waits until the fake database has them.
    [[nodiscard]] bool relays(RawPeer* client)
    {
        const qint64 before = database->peer ? database->peer->received() : -1;
        RawPeer* const previous = database->peer;
        client->send("ping");
        return QTest::qWaitFor(
            [&] {
                return database->peer
                    && (database->peer != previous || database->peer->received() > before)
                    && database->peer->received() >= 4;
            },
            5000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dataDir.isValid());
        qputenv("ORVO_PROFILE_DATA_DIR", QFile::encodeName(dataDir.path()));
    }

    void init()
    {
        database = new RawPeerServer(this);
        QVERIFY(database->listen(QHostAddress::LocalHost));
    }

    void cleanup()
    {
        proxy.reset();
        mngr.reset();
        le.reset();
        settings.reset();
        delete database;
        database = nullptr;
    }

    void listensOnBothLoopbacksWithTheChosenPort()
    {
        makeSettings(false);
        QCOMPARE(proxy->listeningPort(), quint16(0));
        QSignalSpy state(proxy.get(), &ProxyServer::serverStateChanged);
        proxy->startProxy();
        QVERIFY(proxy->isRunning());
        QVERIFY(proxy->listeningPort() != 0);
        QCOMPARE(state.size(), 1);
        QCOMPARE(state.at(0).at(0).toBool(), true);

        std::unique_ptr<RawPeer> v4(connectClient(QHostAddress::LocalHost));
        QVERIFY(v4);
        QVERIFY(relays(v4.get()));
        QTRY_COMPARE(mngr->adoptedSessions().size(), 1);

        if (QTcpServer probe; !probe.listen(QHostAddress::LocalHostIPv6))
            QSKIP("no IPv6 loopback here");
        std::unique_ptr<RawPeer> v6(connectClient(QHostAddress::LocalHostIPv6));
        QVERIFY(v6);
        QVERIFY(relays(v6.get()));
        QTRY_COMPARE(mngr->adoptedSessions().size(), 2);

        // A connection that never logged in ends as a collector without session data.
        v4->closeNow();
        QTRY_COMPARE(mngr->adoptedSessions().size(), 1);
        proxy->stopProxy();
        QTRY_VERIFY(v6->peerClosed());
        QTRY_COMPARE(mngr->adoptedSessions().size(), 0);
        QCOMPARE(proxy->listeningPort(), quint16(0));
        QVERIFY(!proxy->isRunning());
        QCOMPARE(state.last().at(0).toBool(), false);
    }

    void networkConnectionsUseOneListenerOnEveryAddress_data()
    {
        QTest::addColumn<bool>("networkConnections");
        QTest::newRow("loopback only") << false;
        QTest::newRow("network connections") << true;
    }

    // 127.0.0.2 stands for every address but the loopback one the proxy listens on without
    // network connections: only a listener on every address takes its clients.
    void networkConnectionsUseOneListenerOnEveryAddress()
    {
        QFETCH(bool, networkConnections);
        // One listener on every address: no IPv6 loopback listener is tried beside it.
        if (networkConnections)
            QTest::failOnWarning(QRegularExpression(QStringLiteral("IPv6 loopback")));
        makeSettings(false, networkConnections);
        proxy->startProxy();
        QVERIFY(proxy->isRunning());
        QVERIFY(proxy->listeningPort() != 0);
        std::unique_ptr<RawPeer> local(connectClient());
        QVERIFY(local);
        QVERIFY(relays(local.get()));
        std::unique_ptr<RawPeer> other(connectClient(QHostAddress(QStringLiteral("127.0.0.2"))));
        QCOMPARE(other != nullptr, networkConnections);
        if (other)
            QVERIFY(relays(other.get()));
    }

    // The window shows the error (tst_FlowCapture checks the box); the proxy hands it over once.
    void portInUseNamesTheAddressAndTheWayOut()
    {
        QTcpServer occupier;
        QVERIFY(occupier.listen(QHostAddress::LocalHost));
        makeSettings(false);
        settings->current()->profilerPort = occupier.serverPort();
        QSignalSpy failed(proxy.get(), &ProxyServer::startFailed);
        QSignalSpy state(proxy.get(), &ProxyServer::serverStateChanged);
        proxy->startProxy();
        QCOMPARE(failed.size(), 1);
        // "The bound address is already in use." said neither which one nor what to do.
        const QString said = failed.at(0).at(0).toString();
        QCOMPARE(said,
                 languageEngine::text(le->errorTexts, QStringLiteral("port_in_use_str"))
                     .arg(QStringLiteral("127.0.0.1:%1").arg(occupier.serverPort())));
        QVERIFY2(said.contains(QStringLiteral("proxy port")), qPrintable(said));
        QVERIFY(!proxy->isRunning());
        QCOMPARE(proxy->listeningPort(), quint16(0));
        QVERIFY(!proxy->lastListenError().isEmpty());
        QCOMPARE(state.size(), 0);
    }

    void portBeyondSixteenBitsIsRefused_data()
    {
        QTest::addColumn<bool>("serverPort");
        QTest::newRow("proxy port") << false;
        QTest::newRow("server port") << true;
    }

    void portBeyondSixteenBitsIsRefused()
    {
        QFETCH(bool, serverPort);
        makeSettings(false);
        // 65536 + the fake database's port would wrap onto the database itself.
        (serverPort ? settings->current()->port : settings->current()->profilerPort)
            = 65536u + database->serverPort();
        QSignalSpy failed(proxy.get(), &ProxyServer::startFailed);
        proxy->startProxy();
        QCOMPARE(failed.size(), 1);
        const QString expected = serverPort
            ? QStringLiteral("The server port .* is not a valid port")
            : QStringLiteral("The proxy port .* is not a valid port");
        QVERIFY2(QRegularExpression(expected).match(failed.at(0).at(0).toString()).hasMatch(),
                 qPrintable(failed.at(0).at(0).toString()));
        QVERIFY(!proxy->isRunning());
        QCOMPARE(proxy->listeningPort(), quint16(0));
    }

    void relayingKeptWhileStoppedNeverCaptures()
    {
        makeSettings(true);
        const quint16 port = proxy->listeningPort();
        QVERIFY(port != 0);
        std::unique_ptr<RawPeer> early(connectClient());
        QVERIFY(early);
        QVERIFY(relays(early.get()));

        proxy->startProxy();
        QVERIFY(proxy->isRunning());
        QVERIFY(relays(early.get()));
        QCOMPARE(mngr->adoptedSessions().size(), 0);

        std::unique_ptr<RawPeer> captured(connectClient());
        QVERIFY(captured);
        QVERIFY(relays(captured.get()));
        QTRY_COMPARE(mngr->adoptedSessions().size(), 1);

        // Stopping closes every relayed connection but keeps the listeners open, without capture.
        proxy->stopProxy();
        QTRY_VERIFY(early->peerClosed());
        QTRY_VERIFY(captured->peerClosed());
        QTRY_COMPARE(mngr->adoptedSessions().size(), 0);
        QVERIFY(proxy->listeningPort() != 0);
        std::unique_ptr<RawPeer> late(connectClient());
        QVERIFY(late);
        QVERIFY(relays(late.get()));
        QCOMPARE(mngr->adoptedSessions().size(), 0);
    }

    void collectorAcceptedDuringStopIsStopped()
    {
        makeSettings(false);
        proxy->startProxy();
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, proxy->listeningPort());
        QVERIFY(socket.waitForConnected(5000));
        const qintptr d = ::dup(int(socket.socketDescriptor()));
        socket.abort();
        RawPeer client(d);
        // The proxy accepts on its own thread; its collector waits in this thread's queue while
        // profiling stops, so neither the stop step nor the registry sees it.
        QVERIFY(QTest::qWaitFor([&] { return database->peer != nullptr; }, 5000));
        proxy->stopProxy();
        QVERIFY(!proxy->isRunning());
        QTRY_VERIFY(client.peerClosed());
        QTRY_COMPARE(mngr->adoptedSessions().size(), 0);
    }

    void acceptResumesAfterRunningOutOfDescriptors()
    {
        makeSettings(false);
        proxy->startProxy();
        bool refused = false;
        connect(proxy->networkSide()->mainListener(), &QTcpServer::acceptError, this,
                [&refused] { refused = true; });
        // The client's descriptor exists before the limit drops to the lowest free descriptor
        // number: its connect needs no new one, the proxy's accept does and fails.
        const int d = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(d != -1);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(proxy->listeningPort());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        rlimit saved {};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        rlimit tight = saved;
        tight.rlim_cur = rlim_t(lowestFreeDescriptor());
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        const int rc = ::connect(d, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // The listener meets the limit (and keeps retrying); then descriptors come back.
        QTRY_VERIFY(refused);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);
        QCOMPARE(rc, 0);
        RawPeer client(d);
        QVERIFY(relays(&client));
    }

    // With one descriptor left, the proxy took the client from the queue and then had none for
    // its connection to the server: every new client was dropped at the handshake instead of
    // waiting in the queue.
    void clientWaitsInTheQueueWithOneDescriptorFree()
    {
        // Relaying without capture, opened at construction: no collector or registry involved.
        makeSettings(true);
        QVERIFY(proxy->listeningPort() != 0);
        int told = 0;
        connect(proxy.get(), &ProxyServer::openFilesExhausted, this, [&told] { ++told; });
        // A client relayed first: every call the proxy makes while it waits for a descriptor has
        // been made once before, so the sanitizer build's type checks need no pipe of their own.
        RawPeer first(RawPeer::connectTo(proxy->listeningPort()));
        QVERIFY(relays(&first));
        QVERIFY(!first.peerClosed());
        RawPeer* const firstPeer = database->peer;
        // The client's socket is made before the limit leaves exactly one descriptor free and
        // connects only once it holds: the proxy cannot take it from the queue any earlier.
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        QVERIFY(client != -1);
        std::unique_ptr<RawPeer> waiting;
        {
            OpenFilesLimit limit(rlim_t(lowestFreeDescriptor() + 1));
            QVERIFY(limit.ok);
            sockaddr_in to {};
            to.sin_family = AF_INET;
            to.sin_port = htons(proxy->listeningPort());
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            QVERIFY(::connect(client, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0
                    || errno == EINPROGRESS);
            waiting = std::make_unique<RawPeer>(client);
            QTRY_VERIFY(told == 1 || waiting->peerClosed());
            QVERIFY2(!waiting->peerClosed(), "the client was accepted and dropped");
            QCOMPARE(told, 1);
            QCOMPARE(database->peer, firstPeer);
        }
        // Room again: the client is taken from the queue and relayed.
        QVERIFY(relays(waiting.get()));
        QVERIFY(!waiting->peerClosed());
    }

    // Out of descriptors, Qt's accept loop asked the kernel again at once while the client waited
    // in the queue: a full core spent on failed accepts, and the user was told nothing.
    void listenerWaitsForADescriptorAtTheOpenFilesLimit()
    {
        TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
        const TestServer server = TestServers::server(Engine::MariaDB);
        // Relaying without capture, opened at construction: with no descriptor left, the
        // sanitizer build's own checks cannot work (each needs a pipe), so the collectors and the
        // registry stay out of it.
        makeSettings(true);
        proxy.reset();
        settings->current()->host = server.host;
        settings->current()->port = server.port;
        proxy = std::make_unique<ProxyServer>(settings.get(), mngr.get(), le.get());
        QVERIFY(proxy->listeningPort() != 0);
        // Counted without a signal spy: the checks of the sanitizer build on its calls need
        // descriptors too.
        int told = 0;
        qulonglong toldLimit = 0;
        connect(proxy.get(), &ProxyServer::openFilesExhausted, this,
                [&told, &toldLimit](qulonglong limit) {
                    ++told;
                    toldLimit = limit;
                });

        // An application relayed before the limit is reached.
        const QString name = QStringLiteral("relayedBeforeTheLimit");
        {
            QSqlDatabase db
                = TestServers::openMysql(name, QStringLiteral("127.0.0.1"), proxy->listeningPort());
            QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
        }
        const auto cleanup = qScopeGuard([&name] { QSqlDatabase::removeDatabase(name); });
        QSqlDatabase relayed = QSqlDatabase::database(name, false);

        // Each failed accept and each wake-up of the network thread, counted on that thread (and
        // connected there, so that the handlers are made on the thread that runs them).
        std::atomic<int> refused {0};
        std::atomic<int> wakeups {0};
        const QTcpServer* listener = proxy->networkSide()->mainListener();
        QAbstractEventDispatcher* dispatcher = proxy->networkSide()->thread()->eventDispatcher();
        QVERIFY(dispatcher);
        threadhandover::call(dispatcher, [&] {
            connect(
                listener, &QTcpServer::acceptError, listener, [&refused] { ++refused; },
                Qt::DirectConnection);
            connect(
                dispatcher, &QAbstractEventDispatcher::awake, dispatcher, [&wakeups] { ++wakeups; },
                Qt::DirectConnection);
        });

        // A timer fired on the network thread: the sanitizer build knows its event's type before
        // it could no longer check one. (Not after 0 ms: Qt posts that call instead of timing it.)
        std::atomic<bool> timerFired {false};
        threadhandover::post(dispatcher, [&timerFired, dispatcher] {
            QTimer::singleShot(1, dispatcher, [&timerFired] { timerFired = true; });
        });
        QTRY_VERIFY(timerFired.load());

        // A raw client greeted through the proxy too: the sanitizer build has checked the type
        // of the one that waits below before it could no longer check one.
        RawPeer greeted(RawPeer::connectTo(proxy->listeningPort()));
        QTRY_VERIFY(greeted.received() > 0);

        // Room for the client's socket alone: the proxy's accept finds no descriptor.
        OpenFilesLimit limit(rlim_t(lowestFreeDescriptor() + 1));
        QVERIFY(limit.ok);
        const int client = int(RawPeer::startConnecting(proxy->listeningPort()));
        QVERIFY(client != -1);
        QTRY_VERIFY(refused.load() >= 1);
        // Three more tries, each a retry after the listener waited: a handful of wake-ups each,
        // where the spinning loop made thousands.
        const int before = wakeups.load();
        QTRY_VERIFY(refused.load() >= 4);
        const int during = wakeups.load() - before;
        QVERIFY2(during <= 3 * 8, qPrintable(QStringLiteral("%1 wake-ups").arg(during)));

        // The relayed application goes on; the user was told once.
        QSqlQuery query(relayed);
        QVERIFY2(query.exec(QStringLiteral("SELECT 1")) && query.next(),
                 qPrintable(query.lastError().text()));
        QCOMPARE(query.value(0).toInt(), 1);
        QTRY_COMPARE(told, 1);
        QVERIFY(toldLimit > 0);

        // The relayed connection closes: its descriptors let the waiting client in at once, the
        // limit still as low; the server's greeting reaches it.
        query.finish();
        relayed.close();
        RawPeer waiting(client);
        QTRY_VERIFY(waiting.received() > 0);
        QCOMPARE(told, 1);
    }

    // A connection pool opening hundreds of connections at once overflowed the listener's queue
    // of 50 while the network thread was busy: the kernel dropped the handshakes beyond it, and
    // those clients waited seconds for retransmissions. Every client of a burst now completes its
    // handshake into the queue while the thread cannot accept, and is relayed once it can.
    void burstOfConnectionsWaitsInTheQueue()
    {
        constexpr int kBurst = 800;
        QVERIFY(ProxyServer::listenBacklog() >= kBurst);
        // The fake database takes the burst as fast as the proxy sends it, and greets each.
        database->close();
        database->setListenBacklogSize(ProxyServer::listenBacklog());
        QVERIFY(database->listen(QHostAddress::LocalHost));
        int greeted = 0;
        connect(database, &RawPeerServer::accepted, this, [&greeted](RawPeer* peer) {
            peer->send("hi");
            ++greeted;
        });
        // Relaying without capture, opened at construction: no collector or registry involved.
        makeSettings(true);
        const quint16 port = proxy->listeningPort();
        QVERIFY(port != 0);

        // The network thread is held busy while the burst comes in: nothing is accepted.
        QAbstractEventDispatcher* dispatcher = proxy->networkSide()->thread()->eventDispatcher();
        QVERIFY(dispatcher);
        QSemaphore holding;
        QSemaphore release;
        threadhandover::post(dispatcher, [&holding, &release] {
            holding.release();
            release.acquire();
        });
        holding.acquire();
        auto letGo = qScopeGuard([&release] { release.release(); });

        std::vector<int> clients;
        clients.reserve(kBurst);
        auto closeClients = qScopeGuard([&clients] {
            for (const int fd : clients)
                ::close(fd);
        });
        for (int i = 0; i < kBurst; ++i) {
            const int fd = int(RawPeer::startConnecting(port));
            QVERIFY(fd != -1);
            clients.push_back(fd);
        }
        // A client's connect is done when its socket turns writable without an error: the kernel
        // finished the handshake and queued the connection for the listener.
        std::vector<pollfd> polls;
        for (const int fd : clients)
            polls.push_back({fd, POLLOUT, 0});
        int failed = 0;
        const auto connected = [&polls, &failed] {
            int done = 0;
            (void)::poll(polls.data(), nfds_t(polls.size()), 0);
            for (pollfd& p : polls) {
                if (p.fd < 0) {
                    ++done;
                    continue;
                }
                if (!(p.revents & (POLLOUT | POLLERR | POLLHUP)))
                    continue;
                int error = 0;
                socklen_t size = sizeof error;
                (void)::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &size);
                failed += error != 0 ? 1 : 0;
                p.fd = -1;
                ++done;
            }
            return done;
        };
        QTRY_COMPARE(connected(), kBurst);
        QCOMPARE(failed, 0);
        QCOMPARE(greeted, 0);

        // The thread accepts again: every client is relayed and greeted by the database.
        letGo.dismiss();
        release.release();
        std::vector<std::unique_ptr<RawPeer>> peers;
        for (const int fd : clients)
            peers.push_back(std::make_unique<RawPeer>(fd));
        closeClients.dismiss();
        const auto answered = [&peers] {
            return int(std::count_if(peers.begin(), peers.end(),
                                     [](const auto& peer) { return peer->received() >= 2; }));
        };
        QTRY_COMPARE_WITH_TIMEOUT(answered(), kBurst, 30000);
        QCOMPARE(greeted, kBurst);
    }

    // Two descriptors per relayed connection: the default soft limit of 1024 capped the proxy
    // at about 500 clients although the hard limit allowed far more.
    void openFilesLimitIsRaisedToTheHardLimit()
    {
        rlimit limit {};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        const rlim_t low = rlim_t(lowestFreeDescriptor() + 64);
        if (limit.rlim_max <= low)
            QSKIP("the hard limit leaves no room to test");
        limit.rlim_cur = low;
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        makeSettings(false);
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        QCOMPARE(limit.rlim_cur, limit.rlim_max);
    }

    void startUsesTheProfileOfThatMoment()
    {
        makeSettings(false);
        proxy->startProxy();
        std::unique_ptr<RawPeer> first(connectClient());
        QVERIFY(first);
        QVERIFY(relays(first.get()));
        proxy->stopProxy();

        RawPeerServer other;
        QVERIFY(other.listen(QHostAddress::LocalHost));
        settings->current()->port = other.serverPort();
        proxy->startProxy();
        std::unique_ptr<RawPeer> second(connectClient());
        QVERIFY(second);
        second->send("pong");
        QTRY_VERIFY(other.peer && other.peer->received() == 4);
    }

    void activityRates_data()
    {
        QTest::addColumn<QList<qint32>>("counts");
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<StatementRates>("rates");
        QTest::newRow("30 selects in 1.5 s") << QList<qint32> {30, 30, 0, 0, 0, 0} << qint64(1500)
                                             << StatementRates {20, 20, 0, 0, 0, 0};
        QTest::newRow("one second") << QList<qint32> {6, 1, 1, 1, 1, 2} << qint64(1000)
                                    << StatementRates {6, 1, 1, 1, 1, 2};
        QTest::newRow("ticks less than 1 ms apart") << QList<qint32> {3, 0, 0, 3, 0, 0} << qint64(0)
                                                    << StatementRates {3000, 0, 0, 3000, 0, 0};
        QTest::newRow("exactly 1 ms") << QList<qint32> {1, 0, 0, 0, 0, 1} << qint64(1)
                                      << StatementRates {1000, 0, 0, 0, 0, 1000};
        QTest::newRow("largest counts")
            << QList<qint32> {INT32_MAX, 0, 0, 0, 0, INT32_MAX} << qint64(1000)
            << StatementRates {2147483647.0, 0, 0, 0, 0, 2147483647.0};
    }

    void activityRates()
    {
        QFETCH(QList<qint32>, counts);
        QFETCH(qint64, ms);
        QFETCH(StatementRates, rates);
        QCOMPARE(ProxyServer::ratesPerSecond(counts, ms), rates);
    }

    void activityTickEmitsSixRates()
    {
        makeSettings(false);
        proxy->startProxy();
        QSignalSpy activity(proxy.get(), &ProxyServer::profilerActivity);
        QVERIFY(activity.wait(5000));
        QCOMPARE(activity.at(0).at(0).value<StatementRates>(), StatementRates());
        proxy->stopProxy();
        QVERIFY(!proxy->findChild<QTimer*>(QStringLiteral("activityTimer"))->isActive());
    }
};

QTEST_MAIN(tst_ProxyServer)
#include "tst_proxyserver.moc"
