#include "support/capturedriver.h"

#include "capture/captureintake.h"
#include "capture/session.h"
#include "capture/threadsession.h"
#include "registry/mngrsessions.h"

#include <QCoreApplication>

StatementRecord CapturedStatement::record() const
{
    StatementRecord out;
    out.finishedAt = QDateTime::currentDateTime();
    out.elapsedMs = elapsedMs;
    out.sql = sql.toUtf8();
    out.requestKb = float(requestKb);
    out.responseKb = float(responseKb);
    out.rows = rows;
    out.error = error;
    out.sqlstate = sqlstate;
    out.mode = mode;
    out.errorMessage = errorMessage.toUtf8();
    return out;
}

CaptureDriver::~CaptureDriver()
{
    for (const QPointer<ThreadSession>& relay : std::as_const(relays))
        delete relay.data();
}

void CaptureDriver::open(const QString& name, const QString& user, const QString& db, bool auth)
{
    auto* relay = new ThreadSession(-1, QStringLiteral("127.0.0.1"), 1, true);
    relays.insert(name, relay);
    mngr.adoptSession(new Session(relay, Engine::MariaDB));
    emit relay->startSession(QDateTime::currentDateTime(), user, db, auth);
    deliver();
}

void CaptureDriver::query(const QString& name, const CapturedStatement& statement)
{
    batch(name, {statement});
}

void CaptureDriver::batch(const QString& name, const QList<CapturedStatement>& statements)
{
    QList<StatementRecord> records;
    records.reserve(statements.size());
    for (const CapturedStatement& statement : statements)
        records.append(statement.record());
    if (ThreadSession* relay = relays.value(name))
        emit relay->newQueries(records);
    deliver();
}

void CaptureDriver::database(const QString& name, const QString& db)
{
    if (ThreadSession* relay = relays.value(name))
        emit relay->newDbName(db);
    deliver();
}

void CaptureDriver::bye(const QString& name, QTime duration)
{
    if (ThreadSession* relay = relays.value(name))
        emit relay->disconnectSession(duration);
    deliver();
}

void CaptureDriver::deliver()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    // What the collectors' intakes put off for a later slice of this thread's time.
    while (CaptureIntake::waitingOnThisThread() > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}
