#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTime>

#include "settings/settings.h"

#include <limits>
#include <memory>
#include <vector>

// One captured statement of a session.
struct Query
{
    QString sqlstate;
    QString mode;
    QString query;
    double elapsedMs = 0;
    float timeSharePercent = 0; // archive only
    qint32 slowestPercent = 0; // archive only
    quint32 rows = 0;
    float responseKb = 0;
    float requestKb = 0;
    QString db;
    bool error = false;
    QDateTime time;
    // The server's text of the error; shown beside the SQLSTATE, not kept in the archive.
    QString errorMessage;
};

// A session's id: given by the registry from 1 upward in announcement order and never reused while
// the program runs, raised at start-up above every archived id; 0 stands for a connection without
// session data. 64 bits, so that counting on cannot wrap however high the archive's ids run (one
// archived id of 4294967295 left no 32-bit id above it). Shown and archived as decimal text.
using SessionId = quint64;
// The highest id the registry gives out: beyond any number of sessions, and leaving the count room
// above whatever an archive holds, since archived ids above it are not counted when new sessions
// are numbered.
inline constexpr SessionId kMaxSessionId = SessionId(std::numeric_limits<qint64>::max());

// A session id as it is shown and archived: decimal, zero-padded to 7 digits, so that archived ids
// of up to 7 digits sort as text in number order; longer ids keep every digit.
[[nodiscard]] inline QString sessionIdText(SessionId id)
{
    return QStringLiteral("%1").arg(id, 7, 10, QLatin1Char('0'));
}

// Everything known about one session: a client connection seen by the proxy, or one read back from
// the archive. A QObject so that views can hold guarded pointers and follow its destruction. Lives
// on the GUI thread; the registry owns it once announced. Statements are only ever appended.
class SessionData : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~SessionData() override;

    // Appends a statement and updates the totals in the same step.
    void append(std::unique_ptr<Query> query);

    Engine dbType = Engine::MySQL;
    QString captureStatus;
    bool authKnown = true;
    QDateTime start;
    SessionId id = 0;
    QString dbName;
    QString userName;
    QTime duration;
    quint64 totalRows = 0;
    double totalResponseKb = 0;
    double totalRequestKb = 0;
    double totalElapsedMs = 0;
    double maxElapsedMs = 1.0; // never below 1.0, so ratios to the slowest never divide by zero
    quint64 failedQueries = 0; // statements appended with their error flag set
    bool auth = true;
    QByteArray charset = "utf8";
    std::vector<std::unique_ptr<Query>> queries;
};
