#pragma once

#include "capture/capturebudget.h"
#include "capture/pgevent.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class QTimer;

// The relay of PostgreSQL client connections, on the network thread.
//
// It never listens itself: the proxy server's listeners accept the sockets and hand their
// descriptors to adoptConnection. Each one becomes a connection that opens its own link to the
// server, relays both directions unchanged with bounded buffering (a RelayPump), and, when it was
// made while capture was on, feeds copies of the bytes to a protocol observer and reports what it
// learns, and what happens to the sockets, as capture events (PgEvent). A connection's events
// come in order: at most one TransportError, Session, any number of Query, at most one
// Unavailable, exactly one Disconnected; nothing after that.
//
// Events are gathered as they happen: events() hands them on, in the same order, at most every
// kBatchMs. The registry on the GUI thread takes the batches: one queued call per event would wake
// that thread for every statement, which costs the relay more than the statement's whole
// analysis.
//
// With a budget, each batch goes with a ticket of it. While the budget says not to keep
// statements, or gives no ticket (the registry's thread is too far behind), the batch's Query
// events are counted into a tally per connection instead (a NotKept event, sent ahead of that
// connection's later events as soon as the budget lets it); its other events, a few per
// connection, go on as ever.
class PgProxy : public QObject
{
    Q_OBJECT

public:
    // Longest time an event waits before events() hands it on (as the MySQL analyser's batches).
    static constexpr int kBatchMs = 100;

    PgProxy(QString host, quint16 port, QObject* parent = nullptr);
    // Hands on the events still gathered.
    ~PgProxy() override;

    // Hands batches over within budget (null, as at first: every batch is handed over).
    void setBudget(std::shared_ptr<CaptureBudget> budget) { this->budget = std::move(budget); }
    // Where connections made from now on go.
    void setDestination(QString host, quint16 port);
    // Whether connections made from now on are observed and report events (at first they are).
    void setCapture(bool on) { capture = on; }
    // Identifier of the last connection made, 0 before the first; never reset.
    [[nodiscard]] quint64 lastConnectionId() const { return lastId; }
    // Relays an accepted, connected socket; the connection manages itself from then on.
    void adoptConnection(qintptr socketDescriptor);
    // Closes connection id, or every connection when id is 0.
    void stop(quint64 id);
    // Gathers one event for events().
    void report(PgEvent event);
    // Hands on the gathered events now, if there are any.
    void flushEvents();

signals:
    // Capture events in the order they happened, never an empty batch; the ticket holds the
    // batch's place in the budget until it is taken.
    void events(QList<PgEvent> events, CaptureTicket ticket);
    void stopConnection(quint64 id);

private:
    QString host;
    quint16 port = 0;
    // Identifier of the last connection made; the first one gets 1.
    quint64 lastId = 0;
    bool capture = true;
    QList<PgEvent> pendingEvents;
    QTimer* batchTimer;
    std::shared_ptr<CaptureBudget> budget;
    // Statements counted and not yet handed over, by connection, with the connection's start.
    struct Tally
    {
        QDateTime startedAt;
        NotKeptTally counted;
    };
    QHash<quint64, Tally> tallies;
};
