#pragma once

#include "sessions/monitorsnapshot.h"
#include "sessions/pgmonitor.h"
#include "settings/settings.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QSqlQuery;
class QTimer;

// Samples the monitored database server on a thread of its own ("Database monitor") over a Qt SQL
// connection of its own, and answers every sample with one monitor snapshot, sent with the
// generation it was taken under.
//
// The owner shares an atomic generation counter with the monitor. Each start of profiling moves it
// on and hands the new value to start(); each stop moves it on once more. The monitor only loads
// it: as soon as its own generation differs, whatever it is doing is worthless, so every step
// gives up at its next test, the connection is closed, nothing is emitted and no timer is armed.
// start() and stop() are posted to the monitor's thread as queued calls; they run after a sample
// in progress, which the moved counter has already made stale.
//
// Samples never overlap: one runs at start and the single-shot timer is armed only at the end of a
// sample, so the profile's period runs from the end of one sample to the start of the next. The
// connection stays open while samples succeed; a failed sample closes it and the next one, a
// period later, reconnects.
class DatabaseMonitor : public QObject
{
    Q_OBJECT

public:
    // The counters whose growth between two samples becomes a rate, in this order.
    static constexpr std::size_t kRatedCounters = 8;
    // One row of the server's status: name and value as the driver returned them.
    using StatusRow = std::pair<QString, QVariant>;

    explicit DatabaseMonitor(std::shared_ptr<std::atomic<quint64>> monitorGeneration);
    ~DatabaseMonitor() override;

    // Forgets the old connection and starts monitoring the profile for generation; samples at
    // once when that generation is still current.
    void start(const Profile& profile, quint64 generation);
    void stop();

    // The timer period for a profile's statusPeriod: 0 counts as 1 second and anything above a
    // day as a day.
    [[nodiscard]] static int periodMs(quint32 statusPeriod);

    // Takes one sample and emits its snapshot (the timer's slot).
    void sample();
    // Closes the monitor connection and forgets the counters kept for it.
    void close();
    // The status part of a MySQL/MariaDB body from the rows of the global status: uptime,
    // commands with their averages, activity rates and gauges. interval is asked once, after the
    // status has passed its checks, for the seconds since the previous sample. None (with
    // lastError() set) when Uptime or a rated counter is missing.
    [[nodiscard]] std::optional<MysqlMonitorBody>
    statusBody(const QList<StatusRow>& rows, const std::function<double()>& interval);

    // What the monitor holds between samples, for those who watch it work.
    [[nodiscard]] const QString& lastError() const { return error; }
    [[nodiscard]] const QSqlDatabase& connection() const { return db; }
    [[nodiscard]] const QTimer* sampleTimer() const { return timer; }
    // The server's Uptime at the previous MySQL sample, and whether one was taken on the current
    // connection: the base of the next sample's rates.
    [[nodiscard]] quint64 lastUptimeSeconds() const { return lastUptime; }
    [[nodiscard]] bool hasPreviousSample() const { return havePrevious; }

signals:
    void snapshot(quint64 generation, MonitorSnapshot values);

private:
    [[nodiscard]] bool current() const;
    [[nodiscard]] bool open();
    [[nodiscard]] bool exec(const QString& sql);
    [[nodiscard]] MonitorSnapshot mysqlSample();

    Profile profile;
    quint64 generation = 0;
    std::shared_ptr<std::atomic<quint64>> monitorGeneration;
    QSqlDatabase db;
    std::unique_ptr<QSqlQuery> query;
    QTimer* timer = nullptr;
    QString version;
    QString connectionId;
    QString error;
    PgMonitor pg;
    QElapsedTimer intervalClock;
    // 64-bit: Queries and Bytes_sent pass 2^32 within hours on a busy server.
    std::array<quint64, kRatedCounters> previousCounters {};
    quint64 lastUptime = 0;
    bool havePrevious = false;
    // The last sample read a process-list statement longer than it keeps: the client library
    // holds a buffer that row grew to for as long as the connection lives, so the connection is
    // replaced after the sample (the counters stay: it is the same server).
    bool replaceConnection = false;
};
