#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTime>

#include "capture/statementrecord.h"
#include "capture/threadhandler.h"

class RelayPump;

// The relay of one MySQL/MariaDB client connection, on the network thread: a RelayPump moves the
// bytes (see there for the rules), and with capture the connection's analyser reads a copy of
// every chunk after it has been handed to the other side; the analyser's reports leave as this
// relay's own signals. Without capture nothing is copied, timed or analysed. The relay deletes
// itself once both sockets are closed.
class ThreadSession : public QObject
{
    Q_OBJECT

public:
    ThreadSession(qintptr socketDescriptor, QString host, quint16 port, bool capture,
                  QObject* parent = nullptr);
    ~ThreadSession() override;

    // Adopts the client socket and starts connecting to the server. Once only; never after close.
    void start();

    // Bytes waiting unsent on the side that receives from the server (toServer false) or from
    // the application (toServer true).
    [[nodiscard]] qint64 unsentBytes(bool toServer) const;

public slots:
    // Closes the relay; any number of calls, in any state, only the first acts.
    void stop();

signals:
    void startSession(QDateTime datetimeStart, QString userName, QString dbName, bool auth);
    void newQueries(QList<StatementRecord> queries);
    void newDbName(QString dbName);
    void disconnectSession(QTime time);
    // The character set the client chose at login, once the login succeeded.
    void loginCharset(QByteArray charset);
    // Analysis of the connection stopped for good; relaying goes on.
    void captureStopped(QDateTime datetimeStart, QString userName, QString dbName,
                        CaptureStop reason);

private:
    qintptr socketDescriptor;
    QString host;
    quint16 port;
    bool capture;
    RelayPump* pump;
    ThreadHandler handler;
    bool started = false;
};
