#include "capture/session.h"

#include "capture/captureintake.h"
#include "capture/codepage.h"
#include "capture/statementkind.h"
#include "capture/threadhandover.h"
#include "capture/threadsession.h"

#include <QStringDecoder>

#include <algorithm>

namespace {

// A duration is kept as a time of day: longer connections saturate at the largest count of
// milliseconds the time type's arithmetic takes (it wraps after 24 hours anyway).
constexpr qint64 kMaxDurationMs = 2147483647;

bool isUtf8Charset(const QByteArray& charset)
{
    return equalsAsciiNoCase(charset, "utf8") || equalsAsciiNoCase(charset, "utf8mb3")
        || equalsAsciiNoCase(charset, "utf8mb4");
}

QString stripQuotes(QString text)
{
    text.remove(QLatin1Char('\''));
    text.remove(QLatin1Char('"'));
    text.remove(QLatin1Char('`'));
    text.remove(QLatin1Char(';'));
    return text;
}

} // namespace

Session::Session(ThreadSession* relay, Engine dbType, QObject* parent)
    : QObject(parent), dbType(dbType), intake(new CaptureIntake(this))
{
    qRegisterMetaType<QList<StatementRecord>>("QList<StatementRecord>");
    qRegisterMetaType<CaptureStop>("CaptureStop");
    qRegisterMetaType<CaptureTicket>("CaptureTicket");
    qRegisterMetaType<NotKeptTally>("NotKeptTally");
    // The relay's records cross from the network thread: each hand-over is marked for the
    // thread checker. Each goes through the intake, in order, a slice of this thread's time at a
    // time; a batch's ticket is given back once it was taken in (or dropped with the collector).
    using threadhandover::connectHandedOver;
    connectHandedOver(
        relay, &ThreadSession::startSession, this,
        [this](const QDateTime& start, const QString& user, const QString& db, bool auth) {
            intake->submit([=, this] { onStartSession(start, user, db, auth); });
        });
    connectHandedOver(relay, &ThreadSession::newQueries, this,
                      [this](const QList<StatementRecord>& queries, const CaptureTicket& ticket) {
                          ticket.taken();
                          intake->submit([this, queries, ticket] { onNewQueries(queries); });
                      });
    connectHandedOver(relay, &ThreadSession::queriesNotKept, this,
                      [this](const NotKeptTally& tally, const CaptureTicket& ticket) {
                          ticket.taken();
                          intake->submit([this, tally, ticket] { onQueriesNotKept(tally); });
                      });
    connectHandedOver(relay, &ThreadSession::newDbName, this, [this](const QString& db) {
        intake->submit([=, this] { onNewDbName(db); });
    });
    connectHandedOver(relay, &ThreadSession::loginCharset, this, [this](const QByteArray& charset) {
        intake->submit([=, this] { onLoginCharset(charset); });
    });
    connectHandedOver(relay, &ThreadSession::disconnectSession, this, [this](const QTime& time) {
        intake->submit([=, this] { disconnectDB(time); });
    });
    connectHandedOver(
        relay, &ThreadSession::captureStopped, this,
        [this](const QDateTime& start, const QString& user, const QString& db, CaptureStop reason) {
            intake->submit([=, this] { onCaptureStopped(start, user, db, reason); });
        });
    connect(this, &Session::stopRequested, relay, &ThreadSession::stop, Qt::QueuedConnection);
}

Session::Session(QObject* parent) : QObject(parent) { }

Session::~Session()
{
    emit stopRequested();
}

void Session::stop()
{
    emit stopRequested();
}

void Session::onStartSession(QDateTime datetimeStart, QString userName, QString dbName, bool auth)
{
    if (sessionData)
        return;
    auto* data = new SessionData(this);
    sessionData = data;
    data->dbType = dbType;
    data->start = datetimeStart;
    data->userName = userName;
    data->auth = auth;
    if (!dbName.isEmpty()) {
        data->dbName = dbName;
        currentDb = dbName;
    }
    emit add(data);
}

void Session::onLoginCharset(QByteArray charset)
{
    // The character set the client chose at login: its statements are in it until SET NAMES.
    if (sessionData && !charset.isEmpty())
        sessionData->charset = charset;
}

SharedString Session::sharedText(TextPool& texts, LastText& last, const QString& text)
{
    // A session's statements mostly share their mode and database with the one before: the
    // pool is asked only when the text changes.
    if (!last.known
        || (!last.text.isSharedWith(text)
            && (last.text != text || last.text.isNull() != text.isNull()))) {
        last.text = text;
        last.shared = texts.string(text);
        last.known = true;
    }
    return last.shared;
}

void Session::appendRecord(const StatementRecord& record)
{
    // The guarded pointer read once: each read of it may be null as far as the compiler knows.
    SessionData* const data = sessionData;
    if (!data)
        return;
    TextPool& texts = data->texts;
    Query query;
    query.time = record.finishedAt;
    query.elapsedMs = record.elapsedMs;
    const QByteArray& charset = data->charset;
    if (!charset.isSharedWith(lastCharset.name)) {
        lastCharset.name = charset;
        lastCharset.utf8 = isUtf8Charset(charset);
    }
    query.query = statementText(record.sql, charset, lastCharset.utf8, texts);
    query.requestKb = record.requestKb;
    query.responseKb = record.responseKb;
    query.rows = record.rows;
    query.error = record.error;
    if (!record.sqlstate.isNull())
        query.sqlstate = texts.string(record.sqlstate);
    query.mode = sharedText(texts, lastMode, record.mode);
    if (!record.errorMessage.isEmpty())
        query.errorMessage = texts.string(decodeQuery(record.errorMessage, data->charset));

    if (!query.error && data->dbType != Engine::PostgreSQL && mayChangeState(query.query.utf8()))
        followStatement(query.query.toString());
    query.db = sharedText(texts, lastDb, currentDb);
    data->append(std::move(query));
}

void Session::followStatement(const QString& text)
{
    if (text.left(3).compare(QLatin1String("use"), Qt::CaseInsensitive) == 0) {
        currentDb = stripQuotes(text.mid(4).trimmed());
    } else if (text.left(kStateHeadChars).compare(QLatin1String("set names"), Qt::CaseInsensitive)
               == 0) {
        const QString rest = text.mid(9).trimmed();
        qsizetype end = 0;
        while (end < rest.size() && !rest.at(end).isSpace())
            ++end;
        // Applies to the records after this one, which was decoded with the previous set.
        if (SessionData* const data = sessionData)
            data->charset = stripQuotes(rest.left(end).trimmed()).toLatin1();
    }
}

void Session::onNewQueries(QList<StatementRecord> queries)
{
    SessionData* const data = sessionData;
    if (!data)
        return;
    if (!keepStatements) {
        // Relayed, not kept: each text is read as the session would have kept it, for the
        // counts, and goes with the batch.
        NotKeptTally tally;
        const bool followed = data->dbType != Engine::PostgreSQL;
        for (const StatementRecord& record : std::as_const(queries)) {
            // Read with the character set of its time, as a kept one is: a SET NAMES applies
            // to the records after it.
            const QByteArray text = statementUtf8(record.sql, data->charset);
            tally.add(statementKind(text), record.requestKb, record.responseKb);
            if (followed && !record.error && mayChangeState(QByteArrayView(text)))
                followStatement(QString::fromUtf8(text));
        }
        emit queriesNotKept(data->id, tally);
        return;
    }
    const auto first = unsigned(data->queries.size());
    for (const StatementRecord& record : std::as_const(queries))
        appendRecord(record);
    emit newQueries(data->id, first, unsigned(queries.size()));
}

void Session::onQueriesNotKept(const NotKeptTally& tally)
{
    SessionData* const data = sessionData;
    if (!data || tally.statements == 0)
        return;
    // The relay kept whole only what changes the connection's state, in order.
    if (data->dbType != Engine::PostgreSQL) {
        for (const StatementRecord& record : tally.followed) {
            const QByteArray text = statementUtf8(record.sql, data->charset);
            if (mayChangeState(QByteArrayView(text)))
                followStatement(QString::fromUtf8(text));
        }
    }
    NotKeptTally counted = tally;
    counted.followed.clear();
    emit queriesNotKept(data->id, counted);
}

void Session::onCaptureStopped(QDateTime datetimeStart, QString userName, QString dbName,
                               CaptureStop reason)
{
    if (!makesUnavailable(reason))
        return;
    const QString status = captureStopToken(reason);
    SessionData* const known = sessionData;
    if (!known) {
        // Stopped before the login ended: listed with what was read of it; whether the login
        // succeeded is not known.
        auto* data = new SessionData(this);
        sessionData = data;
        data->dbType = dbType;
        data->start = datetimeStart;
        data->userName = userName;
        data->dbName = dbName;
        currentDb = dbName;
        data->authKnown = false;
        data->auth = true;
        data->captureStatus = status;
        emit add(data);
        return;
    }
    known->captureStatus = status;
    emit metadataChanged(known->id);
}

void Session::onNewDbName(QString dbName)
{
    SessionData* const data = sessionData;
    if (!data)
        return;
    if (data->dbName.isEmpty())
        data->dbName = dbName;
    currentDb = dbName;
    emit setDbName(data->id, data->dbName);
}

void Session::disconnectDB(QTime time)
{
    SessionData* const data = sessionData;
    if (!data) {
        emit close(0);
        return;
    }
    data->duration = time;
    emit close(data->id);
}

void Session::postgresEvent(const PgEvent& event)
{
    const bool announces = !std::holds_alternative<PgStatement>(event.body)
        && !std::holds_alternative<PgDisconnected>(event.body)
        && !std::holds_alternative<PgNotKept>(event.body);
    if (!sessionData && announces) {
        // The first Session, Unavailable or TransportError event: the session is known from here
        // on, with what was learnt of its login (nothing but its start without a Session event).
        auto* data = new SessionData(this);
        data->dbType = Engine::PostgreSQL;
        data->start = event.connectionStartedAt.toLocalTime();
        const auto* login = std::get_if<PgLogin>(&event.body);
        if (login) {
            data->userName = login->user;
            data->dbName = login->database;
        }
        currentDb = data->dbName;
        data->authKnown = login != nullptr;
        data->auth = login ? login->authenticated : true;
        if (const auto* stop = std::get_if<PgUnavailable>(&event.body))
            data->captureStatus = pgCaptureStopText(stop->reason);
        else if (const auto* error = std::get_if<PgTransportError>(&event.body))
            data->captureStatus = error->message;
        sessionData = data;
        emit add(data);
    }
    SessionData* const data = sessionData;
    if (!data)
        return;

    std::visit(PgEventVisitor {
                   [](const PgLogin&) {
                       // Only the first one counts.
                   },
                   [this](const PgStatement& statement) { postgresStatements({statement.record}); },
                   [this](const PgNotKept& notKept) { onQueriesNotKept(notKept.tally); },
                   [this](const PgUnavailable& stop) {
                       setPostgresStatus(pgCaptureStopText(stop.reason));
                   },
                   [this](const PgTransportError& error) { setPostgresStatus(error.message); },
                   [this, data](const PgDisconnected& end) {
                       const qint64 ms = std::clamp<qint64>(end.durationMs, 0, kMaxDurationMs);
                       data->duration = QTime(0, 0).addMSecs(int(ms));
                       emit close(data->id);
                   },
               },
               event.body);
}

void Session::setPostgresStatus(const QString& status)
{
    SessionData* const data = sessionData;
    if (!data)
        return;
    data->captureStatus = status;
    emit metadataChanged(data->id);
}

void Session::postgresStatements(QList<StatementRecord> records)
{
    if (!sessionData || records.isEmpty())
        return;
    // Stamped as the registry takes them: the relay hands them on in batches.
    const QDateTime now = localClock.now();
    for (StatementRecord& record : records)
        record.finishedAt = now;
    onNewQueries(std::move(records));
}

SessionData* Session::resetHistory()
{
    if (!sessionData)
        return nullptr;
    SessionData* old = sessionData;
    auto* fresh = new SessionData(this);
    fresh->id = old->id;
    fresh->dbType = old->dbType;
    fresh->captureStatus = old->captureStatus;
    fresh->authKnown = old->authKnown;
    fresh->auth = old->auth;
    fresh->start = old->start;
    fresh->userName = old->userName;
    fresh->charset = old->charset;
    fresh->dbName = currentDb;
    sessionData = fresh;
    // The texts shared so far belong to the old record's pool.
    lastMode = LastText();
    lastDb = LastText();
    lastCharset = LastCharset();
    return fresh;
}

QByteArray statementUtf8(const QByteArray& query, const QByteArray& charset)
{
    if (isUtf8Charset(charset) && query.isValidUtf8())
        return query;
    return decodeQuery(query, charset).toUtf8();
}

SqlText statementText(const QByteArray& query, const QByteArray& charset, TextPool& texts)
{
    return statementText(query, charset, isUtf8Charset(charset), texts);
}

SqlText statementText(const QByteArray& query, const QByteArray& charset, bool utf8Charset,
                      TextPool& texts)
{
    // Kept as the bytes that came: the same text as decodeQuery gives, without a copy.
    if (utf8Charset && query.isValidUtf8())
        return texts.text(query);
    return texts.text(decodeQuery(query, charset));
}

QString decodeQuery(const QByteArray& query, const QByteArray& charset)
{
    if (isUtf8Charset(charset))
        return QString::fromUtf8(query);
    const QByteArray name = charset.toLower();
    unsigned codePage = 0;
    if (name == "latin1")
        codePage = 1252;
    else if (name == "cp1250")
        codePage = 1250;
    else if (name == "cp1251")
        codePage = 1251;
    else if (name == "cp1256")
        codePage = 1256;
    else if (name == "cp1257")
        codePage = 1257;
    else if (name == "koi8r")
        codePage = 20866;
    else if (name == "koi8u")
        codePage = 21866;
    else if (name == "sjis" || name == "cp932")
        codePage = 932;
    else if (name == "gbk" || name == "gb2312")
        codePage = 936;
    else if (name == "big5")
        codePage = 950;
    else if (name == "euckr")
        codePage = 51949;
    if (codePage != 0) {
        const QString text = codePageToText(codePage, query);
        if (!text.isNull())
            return text;
    }
    if (!name.isEmpty()) {
        if (QStringDecoder* decoder = cachedDecoder(name))
            return decodeWith(decoder, query);
    }
    return QString::fromUtf8(query);
}
