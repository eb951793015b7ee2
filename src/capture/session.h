#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTime>

#include "capture/capturebudget.h"
#include "capture/pgevent.h"
#include "capture/statementrecord.h"
#include "sessions/sessiondata.h"

class CaptureIntake;
class ThreadSession;

// What is captured on one client connection, collected on the GUI thread.
//
// A MySQL/MariaDB collector follows its relay through queued connections: the end of the login
// creates the connection's SessionData (announced with add, after which the registry owns it and
// numbers it), every batch of statement records becomes Query objects appended to that data,
// database changes and the end of the connection are passed on. A connection whose analysis stops
// (TLS, a protocol it cannot follow, a budget) is listed too, as unavailable, with the reason's
// stable name in captureStatus. Statement bytes are decoded here, once, by
// the character set the client last set. Every operation first checks that the data still exists.
//
// A PostgreSQL collector is driven by its connection's capture events instead, which the registry
// routes to it: the first Session, Unavailable or TransportError event creates the data, statements
// arrive as the same records the MySQL analyser makes, Disconnected ends the session.
//
// Either collector keeps its statements only while keeping is on. While memory is short the
// registry turns it off: a batch is then announced with queriesNotKept instead of being appended,
// and its texts are let go with the batch; what a statement changes in the connection's state (its
// database, its character set) is still followed, so that the statements kept later read as
// before. Relaying never depends on it. The relays count statements as not kept themselves when
// memory is short or this thread is too far behind (CaptureBudget): their tallies are announced
// the same way.
class Session : public QObject
{
    Q_OBJECT

public:
    // The MySQL/MariaDB collector of relay; dbType is the profile's engine.
    Session(ThreadSession* relay, Engine dbType, QObject* parent = nullptr);
    // The PostgreSQL collector, driven by capture events.
    explicit Session(QObject* parent = nullptr);
    // Closes a live connection too: stopRequested goes out first.
    ~Session() override;

    // Replaces the session data with a fresh record (same id, login facts and character set, the
    // current database as its first one, no statements) and returns it; null without data. The
    // previous record is left to the caller.
    SessionData* resetHistory();

    QString currentDb;
    Engine dbType = Engine::MySQL;
    QPointer<SessionData> sessionData;

    // Statements of this session's connection, in order, as the relay's batches carry them:
    // finished now, appended and announced with one newQueries. The same as a Query event
    // for each, one after the other.
    void postgresStatements(QList<StatementRecord> records);

    // Whether new statements are kept (on from the start).
    void setKeepStatements(bool keep) { keepStatements = keep; }
    [[nodiscard]] bool keepsStatements() const { return keepStatements; }

public slots:
    void stop();
    // One capture event of this session's PostgreSQL connection, in the order the relay
    // reported them.
    void postgresEvent(const PgEvent& event);

signals:
    void add(SessionData* sd);
    void close(unsigned long id);
    void newQueries(unsigned long id, unsigned int indexQuery, unsigned int count);
    void setDbName(unsigned long id, QString dbName);
    void stopRequested();
    void metadataChanged(unsigned long id);
    // Statements relayed while keeping was off, or while this thread was too far behind: none of
    // them was kept; tally counts them by kind (read from the statements as the session would
    // have kept them) and what they moved.
    void queriesNotKept(unsigned long id, const NotKeptTally& tally);

private slots:
    void onStartSession(QDateTime datetimeStart, QString userName, QString dbName, bool auth);
    void onNewQueries(QList<StatementRecord> queries);
    // A relay's tally of statements it did not hand over.
    void onQueriesNotKept(const NotKeptTally& tally);
    void onNewDbName(QString dbName);
    void onLoginCharset(QByteArray charset);
    void disconnectDB(QTime time);
    void onCaptureStopped(QDateTime datetimeStart, QString userName, QString dbName,
                          CaptureStop reason);

private:
    // The text the previous statement shared for one of its fields, and the pool's handle to it.
    struct LastText
    {
        QString text;
        SharedString shared;
        bool known = false;
    };
    [[nodiscard]] static SharedString sharedText(TextPool& texts, LastText& last,
                                                 const QString& text);

    // Whether the character set of the previous statement was UTF-8, by its name.
    struct LastCharset
    {
        QByteArray name;
        bool utf8 = false;
    };

    LocalClock localClock; // finish times of PostgreSQL statements
    LastText lastMode;
    LastText lastDb;
    LastCharset lastCharset;
    // The capture status a PostgreSQL Unavailable or TransportError sets; changes are announced.
    void setPostgresStatus(const QString& status);
    // Appends one statement record as a Query.
    void appendRecord(const StatementRecord& record);
    // What a MySQL/MariaDB statement that succeeded changes in the connection's state: USE the
    // current database, SET NAMES the character set of the records after it.
    void followStatement(const QString& text);
    bool keepStatements = true;
    // Takes in what the relay hands over, in slices of this thread's time (relayed sessions).
    CaptureIntake* intake = nullptr;
};

// Statement bytes to text by a MySQL character-set name; never fails (UTF-8 is the last resort).
[[nodiscard]] QString decodeQuery(const QByteArray& query, const QByteArray& charset);
// The statement as UTF-8, as statementText keeps it, without keeping it: bytes already in UTF-8
// are shared, not copied.
[[nodiscard]] QByteArray statementUtf8(const QByteArray& query, const QByteArray& charset);
// The statement as the session keeps it: decoded as decodeQuery does, held as UTF-8 once per
// session. Bytes already in UTF-8 are kept as they are (a large statement is not copied).
[[nodiscard]] SqlText statementText(const QByteArray& query, const QByteArray& charset,
                                    TextPool& texts);
// The same when it is known whether charset names UTF-8 (utf8, utf8mb3 or utf8mb4).
[[nodiscard]] SqlText statementText(const QByteArray& query, const QByteArray& charset,
                                    bool utf8Charset, TextPool& texts);
