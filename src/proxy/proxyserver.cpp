#include "proxy/proxyserver.h"

#include "capture/capturebudget.h"
#include "capture/epolleventdispatcher.h"
#include "capture/pgproxy.h"
#include "capture/session.h"
#include "capture/threadhandover.h"
#include "capture/threadsession.h"
#include "registry/mngrsessions.h"
#include "sessions/databasemonitor.h"
#include "settings/languageengine.h"

#include <QFile>
#include <QHostAddress>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Every relayed connection costs two descriptors: a busy proxy reaches the default soft limit of
// 1024 long before the hard one. Raising the soft limit to the hard one is all a process may do.
void raiseOpenFilesLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        qWarning("Could not raise the open-files limit");
}

// A collector on its way to the GUI thread. Whoever drops the last reference without having handed
// it over deletes it, so an adoption that never runs cannot leak the collector.
struct PendingCollector
{
    explicit PendingCollector(Session* s) : session(s) { }
    ~PendingCollector() { delete session; }
    PendingCollector(const PendingCollector&) = delete;
    PendingCollector& operator=(const PendingCollector&) = delete;
    Session* take() { return std::exchange(session, nullptr); }
    Session* session;
};

} // namespace

int ProxyServer::listenBacklog()
{
    // The kernel caps every listening socket's queue at net.core.somaxconn (per network
    // namespace, changeable at run time); SOMAXCONN is the compiled-in guess of it.
    QFile limit(QStringLiteral("/proc/sys/net/core/somaxconn"));
    if (limit.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const int value = limit.readLine().trimmed().toInt(&ok);
        if (ok && value > 0)
            return value;
    }
    return SOMAXCONN;
}

// ---------------------------------------------------------------------------------------------
// The network side

ProxyServer::Network::Listener::Listener(Network* network)
    : QTcpServer(network), retryTimer(new QTimer(this))
{
    retryTimer->setSingleShot(true);
    connect(retryTimer, &QTimer::timeout, this, [this] { resume(); });
}

bool ProxyServer::Network::Listener::open(const QHostAddress& address, quint16 port)
{
    shut();
    // Qt's default queue of 50 overflows when a connection pool opens hundreds at once while
    // this thread is busy: the kernel drops the handshakes beyond it, and those clients wait for
    // their retransmissions (a second, then three, then seven...).
    setListenBacklogSize(ProxyServer::listenBacklog());
    if (!listen(address, port))
        return false;
    // Qt's notifier stays off for good; this listener's own takes the socket over.
    pauseAccepting();
    const int fd = int(socketDescriptor());
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1)
        (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    notifier = new DirectSocketNotifier(
        QSocketNotifier::Read, [this] { acceptPending(); }, this);
    notifier->setSocket(fd);
    notifier->setEnabled(true);
    return true;
}

void ProxyServer::Network::Listener::shut()
{
    retryTimer->stop();
    paused = false;
    // Before the descriptor closes: a notifier must never watch a number that may come back
    // for another socket.
    delete std::exchange(notifier, nullptr);
    close();
}

void ProxyServer::Network::Listener::resume()
{
    if (!paused || !notifier)
        return;
    paused = false;
    retryTimer->stop();
    // Level-triggered: a client still queued wakes the next pass.
    notifier->setEnabled(true);
}

void ProxyServer::Network::Listener::pause()
{
    paused = true;
    notifier->setEnabled(false);
    retryTimer->start(ProxyServer::kAcceptRetryMs);
}

void ProxyServer::Network::Listener::acceptPending()
{
    const int listenFd = int(socketDescriptor());
    for (int i = 0; i < ProxyServer::kMaxAcceptsPerWake && notifier && !paused; ++i) {
        // A relay needs a second descriptor, for its socket to the server, right after the
        // client's. One is held while accepting: with a single descriptor left, the client stays
        // in the kernel's queue instead of being accepted and dropped at once. (A copy of the
        // listening socket's descriptor costs the kernel nothing and is gone before this returns.)
        const int serverSlot = ::fcntl(listenFd, F_DUPFD_CLOEXEC, 0);
        const int fd = serverSlot == -1 ? -1 : ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        const int error = errno;
        if (serverSlot != -1)
            ::close(serverSlot);
        if (fd != -1) {
            incomingConnection(fd);
            continue;
        }
        switch (error) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return;
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
            // A client gave up while it waited in the queue: the next one may be fine.
            continue;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            pause();
            static_cast<Network*>(parent())->acceptStarved(error);
            emit acceptError(QAbstractSocket::SocketResourceError);
            return;
        default:
            // Whatever else the kernel says, asking again at once would only spin.
            qWarning("Accepting a connection failed: %s", std::strerror(error));
            pause();
            emit acceptError(QAbstractSocket::UnknownSocketError);
            return;
        }
    }
}

void ProxyServer::Network::Listener::incomingConnection(qintptr socketDescriptor)
{
    static_cast<Network*>(parent())->acceptClient(socketDescriptor);
}

ProxyServer::Network::Network(ProxyServer* owner, MngrSessions* sessions)
    : owner(owner), listener(new Listener(this)), ipv6Listener(new Listener(this)),
      pgProxy(new PgProxy(QString(), 0, this)), budget(std::make_shared<CaptureBudget>())
{
    pgProxy->setBudget(budget);
    // The batch's ticket goes back to the budget once the registry has taken the batch in.
    threadhandover::connectHandedOver(
        pgProxy, &PgProxy::events, sessions,
        [sessions](const QList<PgEvent>& events, const CaptureTicket& ticket) {
            ticket.taken();
            sessions->intakePostgresEvents(events, ticket);
        });
    connect(sessions, &MngrSessions::stopPostgresConnection, pgProxy, &PgProxy::stop);
}

ProxyServer::Network::~Network()
{
    const QSet<ThreadSession*> live = std::exchange(relays, {});
    for (ThreadSession* relay : live) {
        relay->disconnect(this);
        delete relay;
    }
}

void ProxyServer::Network::followKeeping(std::shared_ptr<const std::atomic<bool>> keep)
{
    budget->setKeepFlag(std::move(keep));
}

void ProxyServer::Network::closeListeners()
{
    ipv6Listener->shut();
    listener->shut();
}

ProxyServer::Network::ListenOutcome ProxyServer::Network::listen(const Profile& profile,
                                                                 bool capture, quint32 proxyPort,
                                                                 bool everywhere)
{
    closeListeners();
    starvationTold = false;
    this->profile = profile;
    this->capture = capture;
    pgProxy->setDestination(profile.host, quint16(profile.port));
    pgProxy->setCapture(capture);
    ListenOutcome outcome;
    // A hand-edited port beyond 16 bits would otherwise wrap onto another port.
    if (!isValidPort(proxyPort)) {
        outcome.error = QStringLiteral("The proxy port %1 is not a valid port")
                            .arg(QString::number(proxyPort));
        return outcome;
    }
    if (!isValidPort(profile.port)) {
        outcome.error = QStringLiteral("The server port %1 is not a valid port")
                            .arg(QString::number(profile.port));
        return outcome;
    }
    const QHostAddress address
        = everywhere ? QHostAddress(QHostAddress::Any) : QHostAddress(QHostAddress::LocalHost);
    if (!listener->open(address, quint16(proxyPort))) {
        outcome.error = listener->errorString();
        outcome.addressInUse = listener->serverError() == QAbstractSocket::AddressInUseError;
        return outcome;
    }
    outcome.port = listener->serverPort();
    if (!everywhere && !ipv6Listener->open(QHostAddress::LocalHostIPv6, outcome.port))
        qWarning("Could not listen on IPv6 loopback: %s", qPrintable(ipv6Listener->errorString()));
    return outcome;
}

void ProxyServer::Network::stopRelays(quint64 stopCount, bool keepListening)
{
    capture = false;
    this->stopCount = stopCount;
    const QSet<ThreadSession*> live = relays;
    for (ThreadSession* relay : live)
        relay->stop();
    pgProxy->setCapture(false);
    emit pgProxy->stopConnection(0);
    // Every closed connection's last events are on their way before stopping returns.
    pgProxy->flushEvents();
    if (!keepListening)
        closeListeners();
}

void ProxyServer::Network::resumeListeners()
{
    listener->resume();
    ipv6Listener->resume();
}

void ProxyServer::Network::acceptStarved(int error)
{
    if (starvationTold)
        return;
    starvationTold = true;
    rlimit limit {};
    const qulonglong openFiles = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 0;
    qWarning("Out of descriptors (%s, open-files limit %llu): new connections wait until a "
             "relayed one closes",
             std::strerror(error), openFiles);
    threadhandover::post(owner,
                         [owner = owner, openFiles] { emit owner->openFilesExhausted(openFiles); });
}

void ProxyServer::Network::acceptClient(qintptr socketDescriptor)
{
    if (profile.isPostgres()) {
        // Its sessions come from the relay's capture events, not from a collector made here.
        pgProxy->adoptConnection(socketDescriptor);
        return;
    }
    auto* relay = new ThreadSession(socketDescriptor, profile.host, quint16(profile.port), capture,
                                    budget, this);
    relays.insert(relay);
    connect(relay, &QObject::destroyed, this, [this, relay] {
        relays.remove(relay);
        // Its two descriptors are free: a listener that ran out of them need not wait longer.
        resumeListeners();
    });
    if (!capture) {
        relay->start();
        return;
    }
    auto* session = new Session(relay, profile.engine());
    session->moveToThread(owner->thread());
    // Posted before the relay starts: the registry has adopted the collector before any signal
    // of the relay reaches it.
    auto pending = std::make_shared<PendingCollector>(session);
    threadhandover::post(owner, [owner = owner, pending, count = stopCount] {
        owner->adoptCollector(pending->take(), count);
    });
    relay->start();
}

// ---------------------------------------------------------------------------------------------
// The controller

ProxyServer::ProxyServer(Settings* settings, MngrSessions* mngr, languageEngine* le,
                         QObject* parent)
    : QObject(parent), network(new Network(this, mngr)), settings(settings), sessions(mngr),
      language(le)
{
    raiseOpenFilesLimit();
    profile = currentProfile();

    // When the thread finishes, the monitor is deleted on it, closing its connection there.
    monitorGeneration = std::make_shared<std::atomic<quint64>>(0);
    monitor = new DatabaseMonitor(monitorGeneration);
    threadhandover::connectHandedOver(monitor, &DatabaseMonitor::snapshot, this,
                                      &ProxyServer::applyMonitorSnapshot);
    (void)monitorThread.start(monitor, [generation = monitorGeneration] { ++*generation; });
    // The thread makes its event dispatcher (and that dispatcher's wake-up descriptors) as it
    // starts. Waiting for it here means it never has to do so later, when the proxy may have run
    // out of descriptors: a dispatcher that cannot be made ends the whole process.
    threadhandover::call(monitor, [] {});

    activityTimer = new QTimer(this);
    activityTimer->setObjectName(QStringLiteral("activityTimer"));
    connect(activityTimer, &QTimer::timeout, this, &ProxyServer::updateProfilerActivity);

    // The relay's thread waits in epoll rather than in Qt's default loop, which rebuilds its poll
    // set on every wake-up. Made here, before the thread starts: if the kernel refuses its
    // descriptors, the thread makes Qt's own dispatcher as it starts.
    if (std::unique_ptr<EpollEventDispatcher> dispatcher = EpollEventDispatcher::create())
        networkThread.setEventDispatcher(std::move(dispatcher));
    (void)networkThread.start(network);

    if (settings->alwaysTunneling)
        (void)listenForClients(false);
}

ProxyServer::~ProxyServer()
{
    stopProxy();
    // The relays end with the network object on their own thread, whatever they were doing.
    (void)networkThread.wait();
    network = nullptr;
    stopMonitorThread();
}

void ProxyServer::stopMonitorThread()
{
    // stopProxy has moved the generation on, so a sample in progress gives up after its current
    // statement. Still inside a statement after the wait: the thread is left to end and delete
    // itself and the monitor.
    if (!monitorThread.wait(QDeadlineTimer(kMonitorStopWaitMs)))
        qWarning("The database monitor did not stop within %d ms", kMonitorStopWaitMs);
    monitor = nullptr;
}

Profile ProxyServer::currentProfile() const
{
    const Profile* current = settings->current();
    return current ? *current : Profile();
}

bool ProxyServer::listenForClients(bool capture)
{
    const Profile copy = profile;
    const quint32 requestedPort = settings->current() ? settings->current()->profilerPort : 0;
    const bool everywhere = settings->current() && settings->current()->networkConnections;
    Network::ListenOutcome outcome;
    Network* const net = network;
    threadhandover::call(net, [net, copy, capture, requestedPort, everywhere, &outcome] {
        outcome = net->listen(copy, capture, requestedPort, everywhere);
    });
    listenPort = outcome.port;
    QString error = outcome.error;
    // The system's words name neither the address nor the way out: another program holds the
    // port, and the profile's proxy port is what the user can change.
    if (outcome.addressInUse && language) {
        const QString endpoint
            = (everywhere ? QStringLiteral("0.0.0.0") : QStringLiteral("127.0.0.1"))
            + QLatin1Char(':') + QString::number(requestedPort);
        error = languageEngine::text(language->errorTexts, QStringLiteral("port_in_use_str"))
                    .arg(endpoint);
    }
    listenError = error;
    return listenPort != 0;
}

void ProxyServer::followKeeping(std::shared_ptr<const std::atomic<bool>> keep)
{
    Network* const net = network;
    threadhandover::call(
        net, [net, keep = std::move(keep)]() mutable { net->followKeeping(std::move(keep)); });
}

void ProxyServer::startProxy()
{
    profile = currentProfile();
    if (!listenForClients(true)) {
        // The window still shows profiling as running: it reports the error and returns itself
        // (and us) to stopped.
        emit startFailed(listenError);
        return;
    }
    running = true;
    // The counts gathered while profiling was off are dropped: the first tick counts from here.
    (void)sessions->countQueriesGroup();
    activityClock.start();
    activityTimer->start(kActivityIntervalMs);
    emit serverStateChanged(true);
    emit databaseStateChanged(false, QString());
    emit monitorStatistics(MonitorSnapshot());
    const quint64 generation = monitorGeneration->fetch_add(1) + 1;
    threadhandover::post(monitor,
                         [m = monitor, copy = profile, generation] { m->start(copy, generation); });
}

void ProxyServer::stopProxy()
{
    const bool keep = settings->alwaysTunneling;
    const quint64 count = ++stopCount;
    Network* const net = network;
    threadhandover::call(net, [net, keep, count] { net->stopRelays(count, keep); });
    if (!keep)
        listenPort = 0;
    sessions->stopActiveSessions();
    running = false;
    stop();
}

void ProxyServer::stop()
{
    activityTimer->stop();
    // Before the queued stop reaches the monitor, the moved counter already makes whatever it is
    // sampling worthless to both sides.
    monitorGeneration->fetch_add(1);
    if (monitor)
        threadhandover::post(monitor, [m = monitor] { m->stop(); });
    emit databaseStateChanged(false, QString());
    emit serverStateChanged(false);
}

void ProxyServer::updateProfilerActivity()
{
    const qint64 ms = activityClock.restart();
    emit profilerActivity(ratesPerSecond(sessions->countQueriesGroup(), ms));
}

StatementRates ProxyServer::ratesPerSecond(const QList<qint32>& counts, qint64 ms)
{
    // Measured by the real time since the previous tick, not the timer's nominal second.
    const double seconds = std::max(double(ms) / 1000.0, 0.001);
    const auto rate = [&](qsizetype type) { return double(counts.value(type)) / seconds; };
    return {rate(0), rate(1), rate(2), rate(3), rate(4), rate(5)};
}

void ProxyServer::adoptCollector(Session* session, quint64 acceptedStopCount)
{
    if (!session)
        return;
    session->setParent(this);
    // Profiling stopped after this connection was accepted but before its collector got here:
    // neither the stop step nor stopActiveSessions saw it.
    if (acceptedStopCount != stopCount)
        session->stop();
    sessions->adoptSession(session);
}
