#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTime>

#include "capture/capturebudget.h"
#include "capture/statementrecord.h"
#include "capture/threadhandler.h"

#include <memory>

class QTimer;
class RelayPump;

// The relay of one MySQL/MariaDB client connection, on the network thread: a RelayPump moves the
// bytes (see there for the rules), and with capture the connection's analyser reads a copy of
// every chunk after it has been handed to the other side; the analyser's reports leave as this
// relay's own signals. Without capture nothing is copied, timed or analysed. The relay deletes
// itself once both sockets are closed.
//
// With a budget, each batch of statement records is handed over with a ticket of the budget:
// while the budget says not to keep statements, or gives no ticket (the window's thread is too
// far behind), the batch is counted into a tally instead, which leaves as queriesNotKept, ahead of
// anything that follows it, as soon as the budget lets it (retried every
// ThreadHandler::BatchIntervalMs) and at the latest with the end of the connection.
class ThreadSession : public QObject
{
    Q_OBJECT

public:
    ThreadSession(qintptr socketDescriptor, QString host, quint16 port, bool capture,
                  QObject* parent = nullptr);
    // The same, handing statements over within budget (null: every batch is handed over).
    ThreadSession(qintptr socketDescriptor, QString host, quint16 port, bool capture,
                  std::shared_ptr<CaptureBudget> budget, QObject* parent = nullptr);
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
    // A batch of statements; the ticket holds its place in the budget until the batch is taken.
    void newQueries(QList<StatementRecord> queries, CaptureTicket ticket = CaptureTicket());
    // Statements relayed and counted, not handed over (see the class comment).
    void queriesNotKept(NotKeptTally tally, CaptureTicket ticket);
    void newDbName(QString dbName);
    void disconnectSession(QTime time);
    // The character set the client chose at login, once the login succeeded.
    void loginCharset(QByteArray charset);
    // Analysis of the connection stopped for good; relaying goes on.
    void captureStopped(QDateTime datetimeStart, QString userName, QString dbName,
                        CaptureStop reason);

private:
    // A batch from the analyser, handed over within budget or counted into the tally.
    void handOver(QList<StatementRecord> queries);
    // Sends the tally when the budget has room (or whatever it holds, when `force`); false when
    // it still waits.
    bool sendNotKept(bool force = false);

    qintptr socketDescriptor;
    QString host;
    quint16 port;
    bool capture;
    RelayPump* pump;
    ThreadHandler handler;
    bool started = false;
    std::shared_ptr<CaptureBudget> budget;
    NotKeptTally notKept;
    QTimer* notKeptRetry = nullptr;
};
