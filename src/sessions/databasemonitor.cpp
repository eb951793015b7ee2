#include "sessions/databasemonitor.h"

#include "settings/databaseconnection.h"

#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The period is a profile value: at least one second, at most one day between samples.
constexpr quint32 kMinPeriodSeconds = 1;
constexpr quint32 kMaxPeriodSeconds = 86400;

// A dead or stuck PostgreSQL server must not hold the monitor thread for long: the first
// keepalive probe after 5 s idle, then one a second, the connection dropped after two missed ones
// or 5 s of unacknowledged data.
const QString kPostgresKeepalives
    = QStringLiteral("keepalives=1;keepalives_idle=5;keepalives_interval=1;keepalives_count=2;"
                     "tcp_user_timeout=5000;");

// A MySQL process-list row: Id, User, Host, db, Command, Time, State, Info; Id and Time are
// numbers.
constexpr int kIdColumn = 0;
constexpr int kTimeColumn = 5;
constexpr int kInfoColumn = 7;

// The most of a process-list statement a sample keeps, in characters. A statement under way may
// hold hundreds of MiB (a captured one is kept once, by its session), and the monitor's TOP of
// statements would keep each such text it saw for good, twice its size as UTF-16; 64 Ki
// characters are more than any table cell or viewer shows.
constexpr qsizetype kMaxProcessInfoChars = 64 * 1024;

// A process-list statement as a sample keeps it: at most kMaxProcessInfoChars characters, never
// ending inside a surrogate pair; `cut` is set when it was longer.
[[nodiscard]] QString boundedInfo(QString text, bool& cut)
{
    if (text.size() <= kMaxProcessInfoChars)
        return text;
    cut = true;
    qsizetype kept = kMaxProcessInfoChars;
    if (text.at(kept - 1).isHighSurrogate())
        --kept;
    text.truncate(kept);
    text.squeeze();
    return text;
}

// The rated counters, in the order of previousCounters.
const std::array<QString, DatabaseMonitor::kRatedCounters> kRatedNames
    = {QStringLiteral("Queries"),    QStringLiteral("Com_select"),
       QStringLiteral("Com_update"), QStringLiteral("Com_insert"),
       QStringLiteral("Com_delete"), QStringLiteral("Threads_connected"),
       QStringLiteral("Bytes_sent"), QStringLiteral("Bytes_received")};
enum Rated { kQueries, kSelect, kUpdate, kInsert, kDelete, kThreads, kBytesSent, kBytesReceived };

const QString kCommandPrefix = QStringLiteral("Com_");

[[nodiscard]] quint64 toCounter(const QVariant& value)
{
    bool ok = false;
    const quint64 n = value.toULongLong(&ok);
    return ok ? n : 0;
}

// One decimal, rounded down: 0.19 shows as 0.1, never as 0.2.
[[nodiscard]] double floorTenth(double value)
{
    return std::floor(value * 10.0) / 10.0;
}

} // namespace

DatabaseMonitor::DatabaseMonitor(std::shared_ptr<std::atomic<quint64>> counter)
    : monitorGeneration(std::move(counter)), timer(new QTimer(this))
{
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &DatabaseMonitor::sample);
}

DatabaseMonitor::~DatabaseMonitor()
{
    timer->stop();
    close();
}

int DatabaseMonitor::periodMs(quint32 statusPeriod)
{
    return int(std::clamp(statusPeriod, kMinPeriodSeconds, kMaxPeriodSeconds) * 1000);
}

bool DatabaseMonitor::current() const
{
    return monitorGeneration && generation == monitorGeneration->load();
}

void DatabaseMonitor::start(const Profile& newProfile, quint64 newGeneration)
{
    timer->stop();
    close();
    profile = newProfile;
    generation = newGeneration;
    version.clear();
    previousCounters.fill(0);
    if (current())
        sample();
}

void DatabaseMonitor::stop()
{
    timer->stop();
    close();
}

void DatabaseMonitor::close()
{
    query.reset();
    const QString name = db.connectionName();
    db.close();
    db = QSqlDatabase();
    // Only once no handle refers to it any more may the connection leave Qt's registry.
    if (!name.isEmpty())
        QSqlDatabase::removeDatabase(name);
    connectionId.clear();
    pg.reset();
    havePrevious = false;
    replaceConnection = false;
}

bool DatabaseMonitor::open()
{
    if (db.isOpen())
        return true;
    close();
    if (!current())
        return false;
    db = addProfileDatabase(profile, QStringLiteral("monitor-"));
    const bool postgres = profile.isPostgres();
    const bool opened = openProfileDatabase(db, profile, &error, [&](QSqlDatabase& connection) {
        if (postgres)
            connection.setConnectOptions(connection.connectOptions() + kPostgresKeepalives);
        return current();
    });
    if (!opened)
        return false;
    query = std::make_unique<QSqlQuery>(db);
    query->setForwardOnly(true);
    if (postgres && !exec(QStringLiteral("SET statement_timeout='5s'")))
        return false;
    if (!exec(postgres ? QStringLiteral("SELECT VERSION(), pg_backend_pid()")
                       : QStringLiteral("SELECT VERSION(), CONNECTION_ID()"))
        || !query->next())
        return false;
    version = query->value(0).toString();
    connectionId = query->value(1).toString();
    if (!postgres) {
        if (!exec(QStringLiteral("SHOW VARIABLES LIKE 'version_compile_os'")))
            return false;
        if (query->next())
            version += QStringLiteral(" (") + query->value(1).toString() + QLatin1Char(')');
    }
    query->finish();
    return current();
}

bool DatabaseMonitor::exec(const QString& sql)
{
    if (!current())
        return false;
    const bool ok = query->exec(sql);
    if (!ok)
        error = query->lastError().text();
    return ok && current();
}

void DatabaseMonitor::sample()
{
    if (!current())
        return;
    const bool postgres = profile.isPostgres();
    MonitorSnapshot values;
    if (postgres)
        values.body.emplace<PgMonitorBody>();
    error.clear();
    if (!profile.statusCheck) {
        values.available = false;
        values.disabled = true;
    } else if (!open() || !current()) {
        close();
    } else {
        if (postgres)
            values = pg.sample(db, [this] { return !current(); });
        else
            values = mysqlSample();
        if (!values.available) {
            if (!values.error.isEmpty())
                error = values.error;
            close();
        }
    }
    if (!current())
        return;
    values.version = version;
    values.opened = db.isOpen();
    values.connectionId = connectionId;
    values.error = error;
    emit snapshot(generation, values);
    if (std::exchange(replaceConnection, false)) {
        const bool previous = havePrevious;
        close();
        havePrevious = previous;
    }
    if (current() && profile.statusCheck)
        timer->start(periodMs(profile.statusPeriod));
}

std::optional<MysqlMonitorBody> DatabaseMonitor::statusBody(const QList<StatusRow>& rows,
                                                            const std::function<double()>& interval)
{
    QHash<QString, quint64> status;
    status.reserve(rows.size());
    MysqlMonitorBody body;
    double commandSum = 0;
    for (const auto& [name, raw] : rows) {
        const quint64 value = toCounter(raw);
        status.insert(name, value);
        if (name.startsWith(kCommandPrefix, Qt::CaseInsensitive)) {
            MonitorCommand command;
            command.name = name.mid(kCommandPrefix.size());
            command.count = value;
            body.commands.append(command);
            commandSum += double(value);
        }
    }
    const auto uptimeIt = status.constFind(QStringLiteral("Uptime"));
    if (uptimeIt == status.constEnd()) {
        error = QStringLiteral("Missing Uptime in server status");
        return std::nullopt;
    }
    std::array<quint64, kRatedCounters> now {};
    for (std::size_t i = 0; i < kRatedCounters; ++i) {
        const auto it = status.constFind(kRatedNames[i]);
        if (it == status.constEnd()) {
            error = QStringLiteral("Missing server status: ") + kRatedNames[i];
            return std::nullopt;
        }
        now[i] = it.value();
    }

    const quint64 uptime = uptimeIt.value();
    // A restarted server (uptime went back) or a new connection starts the rates from scratch.
    const bool reset = !havePrevious || uptime < lastUptime;
    const double seconds = interval();
    std::array<double, kRatedCounters> delta {};
    for (std::size_t i = 0; i < kRatedCounters; ++i) {
        // A single counter going back (FLUSH STATUS) gives no rate for it, never a negative one.
        if (!reset && now[i] >= previousCounters[i])
            delta[i] = double(now[i] - previousCounters[i]);
        previousCounters[i] = now[i];
    }
    havePrevious = true;
    lastUptime = uptime;

    const double other = std::max(
        delta[kQueries] - delta[kSelect] - delta[kUpdate] - delta[kInsert] - delta[kDelete], 0.0);
    body.uptimeSeconds = uptime;
    body.rates = {delta[kQueries] / seconds, delta[kSelect] / seconds, delta[kUpdate] / seconds,
                  delta[kInsert] / seconds,  delta[kDelete] / seconds, other / seconds};
    body.gauges = {delta[kQueries] / seconds, double(now[kThreads]),
                   delta[kBytesSent] / 1024.0 / seconds, delta[kBytesReceived] / 1024.0 / seconds};

    // Averages since the server started; a server that started this second counts as up for one.
    const double up = uptime == 0 ? 1.0 : double(uptime);
    for (MonitorCommand& command : body.commands) {
        const double count = double(command.count);
        // count × 3600 / up rather than count / (up / 3600): the same value without the inexact
        // up / 3600, which would show 3 statements in one second as 10799.9 an hour.
        command.hour = floorTenth(count * 3600.0 / up);
        command.second = floorTenth(count / up);
        command.share = commandSum > 0 ? qint64(std::round(count / commandSum * 100.0)) : 0;
    }
    return body;
}

MonitorSnapshot DatabaseMonitor::mysqlSample()
{
    if (!exec(QStringLiteral("SHOW /*!50002 GLOBAL */ STATUS")))
        return {};
    QList<StatusRow> rows;
    while (query->next()) {
        if (!current())
            return {};
        rows.append({query->value(0).toString(), query->value(1)});
    }
    std::optional<MysqlMonitorBody> body = statusBody(rows, [this] {
        if (!intervalClock.isValid()) {
            intervalClock.start();
            return 1.0;
        }
        return std::max(double(intervalClock.restart()) / 1000.0, 0.001);
    });
    if (!body)
        return {};

    if (!exec(QStringLiteral("SHOW FULL PROCESSLIST")))
        return {};
    while (query->next()) {
        if (!current())
            return {};
        // A NULL text (no database, no statement) reads as empty text.
        body->processes.append(MysqlProcess {
            query->value(kIdColumn).toLongLong(),
            query->value(1).toString(),
            query->value(2).toString(),
            query->value(3).toString(),
            query->value(4).toString(),
            query->value(kTimeColumn).toLongLong(),
            query->value(6).toString(),
            boundedInfo(query->value(kInfoColumn).toString(), replaceConnection),
        });
    }
    // The client library holds the whole result (a statement of hundreds of MiB in it) until
    // the next statement: let it go now.
    query->finish();

    if (!exec(QStringLiteral("SHOW OPEN TABLES")))
        return {};
    while (query->next()) {
        if (!current())
            return {};
        // In_use: how many statements hold the table at this moment, what shows its load.
        body->tables.append(
            MysqlOpenTable {query->value(0).toString(), query->value(1).toString(),
                            qint64(std::max<qlonglong>(query->value(2).toLongLong(), 0))});
    }
    MonitorSnapshot values;
    values.available = true;
    values.body = std::move(*body);
    return values;
}
