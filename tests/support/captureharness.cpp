// capture-harness: the capture proxy without any window, for tests and benchmarks.
//
//   capture-harness --engine mysql|mariadb|postgresql --server-host H --server-port P
//                   --listen-port L --capture on|off [--records FILE]
//
// Runs the proxy with settings in a temporary data directory and one profile made from the flags.
// With capture on, profiling starts at once and every finished statement the session registry
// receives is written to FILE as one JSON line, and so is every session when the registry lists it
// and when it ends ({"event":"session",...}); with capture off the listeners only relay. Once
// listening it prints "listening PORT" on standard output (PORT is the real port when L is 0).
// SIGTERM or SIGINT stops profiling, waits (up to a few seconds) for the last statements of the
// closing connections, writes them and exits with 0.

#include "proxy/proxyserver.h"
#include "registry/mngrsessions.h"
#include "sessions/capturedtext.h"
#include "sessions/sessiondata.h"
#include "settings/languageengine.h"
#include "settings/settings.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

// How long a stop waits for the closing connections' last statements.
constexpr int kDrainMs = 5000;

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    (void)!::write(signalPipe[1], &byte, 1);
}

qint64 kibToBytes(float kb)
{
    return qint64(std::llround(double(kb) * 1024.0));
}

// JSON string text as QJsonDocument writes it, of UTF-8 bytes: quotes, backslashes and control
// characters escaped.
void appendJsonUtf8(QByteArray& out, QByteArrayView utf8)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    const char* run = utf8.begin();
    for (const char* at = utf8.begin(); at != utf8.end(); ++at) {
        const char c = *at;
        if (c != '"' && c != '\\' && quint8(c) >= 0x20)
            continue;
        // The plain bytes before this one in one piece, then its escape.
        out.append(run, at - run);
        run = at + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += hex[quint8(c) >> 4];
            out += hex[quint8(c) & 0xf];
        }
    }
    out.append(run, utf8.end() - run);
    out += '"';
}

void appendJsonString(QByteArray& out, const QString& text)
{
    if (!text.isValidUtf16()) {
        // Unpaired surrogates: QJsonDocument escapes them, UTF-8 cannot carry them.
        const QByteArray array = QJsonDocument(QJsonArray {text}).toJson(QJsonDocument::Compact);
        out += array.mid(1, array.size() - 2);
        return;
    }
    appendJsonUtf8(out, text.toUtf8());
}

// A statement text is kept as valid UTF-8: written as it is, without a UTF-16 copy.
void appendJsonString(QByteArray& out, const SqlText& text)
{
    appendJsonUtf8(out, text.utf8());
}

// A number as JSON writes it, without a temporary array: an integer, or a double in its shortest
// form that reads back as the same value.
template<typename Number>
void appendJsonNumber(QByteArray& out, Number value)
{
    char digits[32];
    const auto [end, error] = std::to_chars(std::begin(digits), std::end(digits), value);
    if (error != std::errc())
        out += "null";
    else
        out.append(digits, end - digits);
}

// One statement as a JSON line, keys in QJsonObject's order, appended to `out`. Written by hand:
// under load the harness writes tens of thousands of these a second, and building them through
// QJsonObject cost more than everything else its thread does. The harness's own work counts in
// what the relay benchmarks measure as ours, so it is kept to appending bytes.
void appendRecordLine(QByteArray& out, const SessionData& data, const Query& query)
{
    out += "{\"database\":";
    appendJsonString(out, query.db);
    out += ",\"elapsedMs\":";
    if (std::isfinite(query.elapsedMs))
        appendJsonNumber(out, query.elapsedMs);
    else
        out += "null";
    out += ",\"error\":";
    out += query.error ? "true" : "false";
    out += ",\"mode\":";
    appendJsonString(out, query.mode);
    out += ",\"requestBytes\":";
    appendJsonNumber(out, kibToBytes(query.requestKb));
    out += ",\"responseBytes\":";
    appendJsonNumber(out, kibToBytes(query.responseKb));
    out += ",\"rows\":";
    appendJsonNumber(out, qint64(query.rows));
    out += ",\"session\":";
    appendJsonNumber(out, qint64(data.id));
    out += ",\"sql\":";
    appendJsonString(out, query.query);
    out += ",\"sqlstate\":";
    appendJsonString(out, query.sqlstate);
    out += ",\"user\":";
    appendJsonString(out, data.userName);
    out += "}\n";
}

// A session line, written when the registry lists a session and when it ends, so a session
// without statements is visible too. Readers that count statements skip lines with "event".
QByteArray sessionLine(const SessionData& data, bool ended)
{
    const QJsonObject line {
        {QStringLiteral("event"), QStringLiteral("session")},
        {QStringLiteral("session"), qint64(data.id)},
        {QStringLiteral("user"), data.userName},
        {QStringLiteral("database"), data.dbName},
        {QStringLiteral("captureStatus"), data.captureStatus},
        {QStringLiteral("ended"), ended},
    };
    return QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
}

int fail(const QString& message)
{
    std::fprintf(stderr, "capture-harness: %s\n", qPrintable(message));
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    // As the program starts.
    keepLargeBlocksApart();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption engine(QStringLiteral("engine"),
                                    QStringLiteral("mysql, mariadb or postgresql"),
                                    QStringLiteral("engine"), QStringLiteral("mariadb"));
    const QCommandLineOption host(QStringLiteral("server-host"), QStringLiteral("Server host"),
                                  QStringLiteral("host"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(QStringLiteral("server-port"), QStringLiteral("Server port"),
                                  QStringLiteral("port"));
    const QCommandLineOption listen(QStringLiteral("listen-port"),
                                    QStringLiteral("Proxy port, 0 for any free one"),
                                    QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption capture(QStringLiteral("capture"), QStringLiteral("on or off"),
                                     QStringLiteral("on|off"), QStringLiteral("on"));
    const QCommandLineOption records(QStringLiteral("records"),
                                     QStringLiteral("File for one JSON line per statement"),
                                     QStringLiteral("file"));
    parser.addOptions({engine, host, port, listen, capture, records});
    parser.process(app);

    const QMap<QString, Engine> engines {{QStringLiteral("mysql"), Engine::MySQL},
                                         {QStringLiteral("mariadb"), Engine::MariaDB},
                                         {QStringLiteral("percona"), Engine::Percona},
                                         {QStringLiteral("postgresql"), Engine::PostgreSQL}};
    const auto engineKind = engines.constFind(parser.value(engine));
    if (engineKind == engines.constEnd())
        return fail(QStringLiteral("unknown engine %1").arg(parser.value(engine)));
    bool ok = false;
    const uint serverPort = parser.value(port).toUInt(&ok);
    if (!ok || !isValidPort(serverPort) || serverPort == 0)
        return fail(QStringLiteral("--server-port needs a port"));
    const uint listenPort = parser.value(listen).toUInt(&ok);
    if (!ok || !isValidPort(listenPort))
        return fail(QStringLiteral("--listen-port needs a port"));
    const QString captureValue = parser.value(capture);
    if (captureValue != QLatin1String("on") && captureValue != QLatin1String("off"))
        return fail(QStringLiteral("--capture is on or off"));
    const bool capturing = captureValue == QLatin1String("on");

    QFile out;
    if (parser.isSet(records)) {
        out.setFileName(parser.value(records));
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return fail(
                QStringLiteral("cannot write %1: %2").arg(out.fileName(), out.errorString()));
    }

    QTemporaryDir dataDir;
    if (!dataDir.isValid())
        return fail(QStringLiteral("no temporary directory"));
    qputenv("ORVO_PROFILE_DATA_DIR", QFile::encodeName(dataDir.path()));

    Settings settings;
    Profile* profile = settings.current();
    if (!profile)
        return fail(QStringLiteral("no profile"));
    profile->dbType = *engineKind;
    profile->host = parser.value(host);
    profile->port = serverPort;
    profile->profilerPort = listenPort;
    profile->networkConnections = false;
    // The harness knows no credentials: a monitor would only fail to log in every few seconds.
    profile->statusCheck = false;
    settings.alwaysTunneling = !capturing;
    languageEngine language(&settings);
    (void)language.loadLanguage(settings.language);
    // Records are written as they arrive: closed sessions need not stay for long.
    MngrSessions registry(&settings, nullptr, 1000);
    QByteArray lines;

    QObject::connect(&registry, &MngrSessions::newQueriesSession, &registry,
                     [&](unsigned long id, unsigned int first, unsigned int count) {
                         const SessionData* data = registry.sessionById(id);
                         if (!data || !out.isOpen())
                             return;
                         const auto end = std::min<std::size_t>(data->queries.size(),
                                                                std::size_t(first) + count);
                         // One buffer for the batch, its memory kept from one batch to the next.
                         lines.resize(0);
                         for (std::size_t i = first; i < end; ++i)
                             appendRecordLine(lines, *data, *data->queries[i]);
                         out.write(lines);
                         out.flush();
                     });

    const auto writeSession = [&](unsigned long id, bool ended) {
        const SessionData* data = registry.sessionById(id);
        if (!data || !out.isOpen())
            return;
        out.write(sessionLine(*data, ended));
        out.flush();
    };
    QObject::connect(&registry, &MngrSessions::addSession, &registry,
                     [&](unsigned long id) { writeSession(id, false); });
    QObject::connect(&registry, &MngrSessions::closeSession, &registry,
                     [&](unsigned long id) { writeSession(id, true); });

    ProxyServer proxy(&settings, &registry, &language);
    if (capturing) {
        // A failed start shows a message box: report its text and leave.
        QString startError;
        QTimer::singleShot(0, &app, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                startError = box->text();
                box->reject();
            }
        });
        proxy.startProxy();
        if (!proxy.isRunning())
            return fail(QStringLiteral("cannot listen: %1")
                            .arg(startError.isEmpty() ? proxy.lastListenError() : startError));
    } else if (proxy.listeningPort() == 0) {
        return fail(QStringLiteral("cannot listen: %1").arg(proxy.lastListenError()));
    }
    std::printf("listening %u\n", unsigned(proxy.listeningPort()));
    std::fflush(stdout);

    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail(QStringLiteral("no pipe"));
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&] {
        signalNotifier.setEnabled(false);
        proxy.stopProxy();
        // The closing connections hand over their last statements through the event queue.
        const QDeadlineTimer deadline(kDrainMs);
        while (!registry.adoptedSessions().isEmpty() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QCoreApplication::processEvents();
        app.quit();
    });
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);

    const int code = app.exec();
    out.close();
    return code;
}
