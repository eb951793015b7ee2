// Drives the session registry through real collectors on unstarted relays, the way captured
// connections would: each relay signal reaches its collector through the same queued connection.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QString>

#include "capture/statementrecord.h"

class MngrSessions;
class ThreadSession;

// One query record as the MySQL analyser hands it over. Every member has a default, so that a
// designated initializer names only what a test sets.
struct CapturedStatement
{
    QString sql = QStringLiteral("SELECT 1");
    double elapsedMs = 0.5;
    double requestKb = 0.1;
    double responseKb = 0.2;
    quint32 rows = 1;
    bool error = false;
    QString sqlstate {};
    QString mode = QStringLiteral("simple");
    QString errorMessage {};

    [[nodiscard]] StatementRecord record() const;
};

class CaptureDriver
{
public:
    explicit CaptureDriver(MngrSessions& registry) : mngr(registry) { }
    ~CaptureDriver();
    CaptureDriver(const CaptureDriver&) = delete;
    CaptureDriver& operator=(const CaptureDriver&) = delete;

    // A connection named `name` finished its login (auth false: the login failed).
    void open(const QString& name, const QString& user = QStringLiteral("app"),
              const QString& db = QStringLiteral("shop"), bool auth = true);
    void query(const QString& name, const CapturedStatement& statement = {});
    void batch(const QString& name, const QList<CapturedStatement>& statements);
    void database(const QString& name, const QString& db);
    void bye(const QString& name, QTime duration = QTime(0, 0, 1));
    // Delivers what the relays emitted to their collectors.
    static void deliver();

    MngrSessions& mngr;
    QHash<QString, QPointer<ThreadSession>> relays;
};
