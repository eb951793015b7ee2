#pragma once

#include "capture/statementkind.h"
#include "capture/statementrecord.h"

#include <QList>
#include <QMetaType>

#include <array>
#include <atomic>
#include <memory>

// What a relay counts of the statements it relays but does not hand over (memory is short, or
// the window's thread is too far behind): how many of each kind, what they moved, and the few
// statements that change the connection's state (USE, SET NAMES), which the collector follows
// so that the statements kept later read as before. Its size does not grow with the traffic.
struct NotKeptTally
{
    // The statements a tally keeps whole: the last USE and the last SET NAMES.
    static constexpr qsizetype kMaxFollowed = 2;
    // A statement longer than this changes no state a collector follows (a USE or SET NAMES is
    // a few dozen bytes); it is counted, not kept.
    static constexpr qsizetype kMaxFollowedBytes = 1024;

    quint64 statements = 0;
    std::array<quint64, kStatementKinds> byKind {};
    double requestKb = 0;
    double responseKb = 0;
    // In the order they came, at most kMaxFollowed.
    QList<StatementRecord> followed;

    // Counts record; `follow` says whether the relay's collector follows the state statements
    // of this engine (MySQL and MariaDB do).
    void add(const StatementRecord& record, bool follow);
    // Counts one statement whose kind and sizes are already known.
    void add(StatementKind kind, double requestKb, double responseKb);
    [[nodiscard]] bool isEmpty() const { return statements == 0 && followed.isEmpty(); }
};
Q_DECLARE_METATYPE(NotKeptTally)

// The bytes of a hand-over in flight, given back to its budget when the last copy of the ticket
// goes: once the receiver has taken the batch the ticket travelled with, or when the batch was
// dropped on the way (its receiver went first). A null ticket holds nothing.
//
// It also marks the hand-over of the arguments it travels with, for ThreadSanitizer: Qt copies a
// queued signal's arguments in order, the ticket last, on the emitting thread; a copy of the ticket
// releases what that thread wrote so far (the copies before it included), and taken() acquires it
// on the receiving thread before the batch is read. Elsewhere the marks compile to nothing.
class CaptureTicket
{
public:
    CaptureTicket() = default;
    CaptureTicket(const CaptureTicket& other);
    CaptureTicket& operator=(const CaptureTicket& other);
    CaptureTicket(CaptureTicket&&) noexcept = default;
    CaptureTicket& operator=(CaptureTicket&&) noexcept = default;
    ~CaptureTicket() = default;

    [[nodiscard]] explicit operator bool() const { return held != nullptr; }
    [[nodiscard]] qint64 bytes() const;
    // On the receiving thread, before the arguments that came with the ticket are read.
    void taken() const;

private:
    friend class CaptureBudget;
    struct Held;
    // What the copies release and taken() acquires: the bytes held, shared by every copy.
    [[nodiscard]] const void* mark() const;
    std::shared_ptr<const Held> held;
};
Q_DECLARE_METATYPE(CaptureTicket)

// How far the window's thread may fall behind the relays. The relays (on the network thread)
// hand their statements to the collectors on the window's thread through queued signals; while
// that thread is busy, whatever is handed over waits in its event queue, where nothing else
// bounds it. A relay takes a ticket for each batch before it hands it over, and gets none while
// kMaxInFlightBytes are on their way: it then counts the batch as not kept (NotKeptTally) and
// hands over the tally once there is room again. Relaying itself never waits for the window.
//
// It also carries the keep flag that the memory watch sets from its own thread: while it is off,
// relays count their statements as not kept at once, without handing their texts over.
//
// Tickets are taken on one thread (the network thread) and given back on any: the count is an
// atomic shared with every ticket, so a ticket may outlive its budget.
class CaptureBudget
{
public:
    // Statement bytes on their way to the window's thread. At 5,000 statements of 8 KiB a second
    // this is most of a second of traffic: the 100 ms batches flow while the window keeps up,
    // and the window's lag costs no more than this when it does not.
    static constexpr qint64 kMaxInFlightBytes = 32 * 1024 * 1024;
    // What a record costs besides its texts: the record itself, its list slot and the event.
    static constexpr qint64 kRecordBytes = 256;
    // What a tally costs in flight.
    static constexpr qint64 kTallyBytes = 1024;

    CaptureBudget();
    // Follows `keep` (null: statements are always kept as far as the bound allows).
    void setKeepFlag(std::shared_ptr<const std::atomic<bool>> keep);
    // Whether statements are to be kept at all.
    [[nodiscard]] bool keeps() const;
    // A ticket for `bytes`, or a null one while kMaxInFlightBytes or more are in flight.
    [[nodiscard]] CaptureTicket take(qint64 bytes);
    // A ticket for `bytes` whatever is in flight: for what must go, and is bounded by the
    // number of connections (a connection's last tally and its end).
    [[nodiscard]] CaptureTicket charge(qint64 bytes);
    // Bytes handed over and not yet taken.
    [[nodiscard]] qint64 inFlightBytes() const;

    // What a batch of records costs in flight.
    [[nodiscard]] static qint64 bytesOf(const StatementRecord& record);
    [[nodiscard]] static qint64 bytesOf(const QList<StatementRecord>& records);

private:
    std::shared_ptr<const std::atomic<bool>> keep;
    std::shared_ptr<std::atomic<qint64>> inFlight;
};
