// The PostgreSQL relay as the program runs it, for the pg-relay benchmark: a listener and the
// relay on a network thread of their own, capture events queued to the session registry on the
// main thread. Runs until its standard input ends, then prints how many captured statements
// reached the registry, in total and starting with the --count prefix:
//   bench_pgrelay --listen PORT --server HOST:PORT [--capture] [--count PREFIX]
//   -> "statements=N counted=M sessions=S"
#include "capture/epolleventdispatcher.h"
#include "capture/pgproxy.h"
#include "registry/mngrsessions.h"
#include "sessions/sessiondata.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QThread>

#include <cstdio>
#include <unistd.h>

namespace {

class Listener : public QTcpServer
{
public:
    explicit Listener(PgProxy* pg) : pg(pg) { }
    PgProxy* pg;

protected:
    void incomingConnection(qintptr descriptor) override { pg->adoptConnection(descriptor); }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    quint16 listenPort = 0;
    QString host;
    quint16 port = 0;
    bool capture = false;
    QString prefix;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a == QLatin1String("--listen") && i + 1 < args.size()) {
            listenPort = quint16(args.at(++i).toUInt());
        } else if (a == QLatin1String("--server") && i + 1 < args.size()) {
            const QString s = args.at(++i);
            host = s.section(QLatin1Char(':'), 0, 0);
            port = quint16(s.section(QLatin1Char(':'), 1).toUInt());
        } else if (a == QLatin1String("--capture")) {
            capture = true;
        } else if (a == QLatin1String("--count") && i + 1 < args.size()) {
            prefix = args.at(++i);
        } else {
            std::fprintf(stderr, "bench_pgrelay: unknown argument\n");
            return 2;
        }
    }

    MngrSessions mngr(nullptr, nullptr, 10000);
    qint64 statements = 0;
    qint64 counted = 0;
    QObject::connect(&mngr, &MngrSessions::newQueriesSession,
                     [&](unsigned long id, unsigned int first, unsigned int count) {
                         const SessionData* data = mngr.sessionById(id);
                         statements += count;
                         if (!data || prefix.isEmpty())
                             return;
                         for (unsigned int i = first; i < first + count; ++i) {
                             if (i < data->queries.size()
                                 && data->queries[i]->query.startsWith(prefix))
                                 ++counted;
                         }
                     });

    QThread network;
    network.setObjectName(QStringLiteral("network"));
    // The dispatcher ProxyServer gives its network thread.
    if (std::unique_ptr<EpollEventDispatcher> dispatcher = EpollEventDispatcher::create())
        network.setEventDispatcher(dispatcher.release());
    auto* pg = new PgProxy(host, port);
    pg->setCapture(capture);
    auto* listener = new Listener(pg);
    pg->moveToThread(&network);
    listener->moveToThread(&network);
    QObject::connect(pg, &PgProxy::events, &mngr, &MngrSessions::postgresEvents);
    network.start();
    bool listening = false;
    QMetaObject::invokeMethod(
        listener,
        [&] {
            listening = listener->listen(QHostAddress(QStringLiteral("127.0.0.1")), listenPort);
        },
        Qt::BlockingQueuedConnection);
    if (!listening) {
        std::fprintf(stderr, "bench_pgrelay: cannot listen on %u\n", unsigned(listenPort));
        return 1;
    }
    std::fprintf(stderr, "bench_pgrelay: listening on %u\n", unsigned(listenPort));

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) > 0)
            return;
        input.setEnabled(false);
        // Every event the relay emitted is queued to this thread by now: stop the relay, then
        // deliver what is still queued before counting.
        QMetaObject::invokeMethod(
            listener,
            [&] {
                delete listener;
                delete pg;
            },
            Qt::BlockingQueuedConnection);
        network.quit();
        network.wait();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        std::printf("statements=%lld counted=%lld sessions=%zu\n",
                    static_cast<long long>(statements), static_cast<long long>(counted),
                    mngr.history().size());
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    return app.exec();
}
