#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTime>
#include <QVariant>

#include "capture/threadhandler.h"

class QTimer;
class RelaySocket;

// The relay of one MySQL/MariaDB client connection, on the network thread.
//
// Every byte the application sends goes to the server and every byte the server sends goes back,
// unchanged, in order, nothing added or dropped. A chunk read from one side is written straight to
// the other; only what that side's kernel refuses stays behind, and while 1 MiB or more of it
// waits, the relay stops reading from the sending side, so the sender's TCP window does the pushing
// back. Reading resumes when the slow side takes bytes again (its bytesWritten).
//
// Ends on: the application closing (what it sent before is delivered first), the server closing
// (what it sent before is delivered first), a socket error, no server within 10 s, or stop().
// Closing gives both sides 5 s to take what is still held, then aborts them and deletes the relay.
//
// With capture, a copy of every chunk goes to the connection's analyser after the chunk has been
// handed to the other side; the analyser's reports leave as this relay's own signals. Without
// capture nothing is copied, timed or analysed.
class ThreadSession : public QObject
{
    Q_OBJECT

public:
    // One read from a socket: large enough to move a bulk result in few calls.
    static constexpr qint64 kChunkBytes = 65536;
    // Unsent bytes a destination may hold before the relay stops reading its source: enough to
    // ride out a slow reader's hiccups, small enough for thousands of connections.
    static constexpr qint64 kMaxUnsentBytes = 1048576;
    // Chunks moved per wake-up before other connections get their turn.
    static constexpr int kMaxChunksPerPump = 16;
    // Time the server has to accept the connection.
    static constexpr int kConnectTimeoutMs = 10000;
    // Time both sides have to take what is still held once the relay closes.
    static constexpr int kCloseGraceMs = 5000;

    ThreadSession(qintptr socketDescriptor, QString host, quint16 port, bool capture,
                  QObject* parent = nullptr);
    ~ThreadSession() override;

    // Adopts the client socket and starts connecting to the server. Once only; never after close.
    void start();

    // A connection's duration as the time of day the analyser reports; clamped, never wrapped.
    [[nodiscard]] static QTime connectionDuration(qint64 ms);

    // Bytes waiting unsent on the side that receives from the server (toServer false) or from
    // the application (toServer true).
    [[nodiscard]] qint64 unsentBytes(bool toServer) const;

public slots:
    // Closes the relay; any number of calls, in any state, only the first acts.
    void stop();

signals:
    void startSession(QDateTime datetimeStart, QString userName, QString dbName, bool auth);
    void newQueries(QList<QVariantList> queries);
    void newDbName(QString dbName);
    void disconnectSession(QTime time);
    // The character set the client chose at login, once the login succeeded.
    void loginCharset(QByteArray charset);

private:
    void close();
    void pump(bool toServer);
    void onServerConnected();
    void onSocketError(QAbstractSocket::SocketError error);
    void deletionCheck();
    void updateReading();
    void observe(bool toServer, const char* data, qint64 size);
    [[nodiscard]] double requestMs() const;

    qintptr socketDescriptor;
    QString host;
    quint16 port;
    bool capture;
    RelaySocket* client;
    RelaySocket* server;
    ThreadHandler handler;
    QTimer* connectTimer;
    QTimer* closeTimer;
    QElapsedTimer sessionClock;
    QElapsedTimer requestClock;
    bool started = false;
    bool closing = false;
    bool serverGone = false;
};
