#include "capture/capturebudget.h"

#include "capture/statementkind.h"
#include "capture/threadhandover.h"

#include <algorithm>

struct CaptureTicket::Held
{
    Held(std::shared_ptr<std::atomic<qint64>> count, qint64 bytes)
        : count(std::move(count)), bytes(bytes)
    {
        this->count->fetch_add(bytes, std::memory_order_relaxed);
    }
    ~Held() { count->fetch_sub(bytes, std::memory_order_relaxed); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    std::shared_ptr<std::atomic<qint64>> count;
    qint64 bytes;
};

namespace {

// The mark of tickets that hold nothing (hand-overs without a budget).
const char nullTicketMark = 0;

} // namespace

const void* CaptureTicket::mark() const
{
    return held ? static_cast<const void*>(held.get()) : &nullTicketMark;
}

CaptureTicket::CaptureTicket(const CaptureTicket& other)
    : held((threadhandover::acquire(other.mark()), other.held))
{
    threadhandover::release(mark());
}

CaptureTicket& CaptureTicket::operator=(const CaptureTicket& other)
{
    threadhandover::acquire(other.mark());
    held = other.held;
    threadhandover::release(mark());
    return *this;
}

void CaptureTicket::taken() const
{
    threadhandover::acquire(mark());
}

qint64 CaptureTicket::bytes() const
{
    return held ? held->bytes : 0;
}

CaptureBudget::CaptureBudget() : inFlight(std::make_shared<std::atomic<qint64>>(0))
{
    qRegisterMetaType<CaptureTicket>("CaptureTicket");
    qRegisterMetaType<NotKeptTally>("NotKeptTally");
}

void CaptureBudget::setKeepFlag(std::shared_ptr<const std::atomic<bool>> flag)
{
    keep = std::move(flag);
}

bool CaptureBudget::keeps() const
{
    return !keep || keep->load(std::memory_order_relaxed);
}

CaptureTicket CaptureBudget::take(qint64 bytes)
{
    // One thread takes tickets: nothing is added between the check and the addition.
    if (inFlight->load(std::memory_order_relaxed) >= kMaxInFlightBytes)
        return {};
    return charge(bytes);
}

CaptureTicket CaptureBudget::charge(qint64 bytes)
{
    CaptureTicket ticket;
    ticket.held = std::make_shared<const CaptureTicket::Held>(inFlight, std::max<qint64>(0, bytes));
    return ticket;
}

qint64 CaptureBudget::inFlightBytes() const
{
    return inFlight->load(std::memory_order_relaxed);
}

qint64 CaptureBudget::bytesOf(const StatementRecord& record)
{
    return kRecordBytes + record.sql.size() + record.errorMessage.size()
        + 2 * (record.sqlstate.size() + record.mode.size());
}

qint64 CaptureBudget::bytesOf(const QList<StatementRecord>& records)
{
    qint64 bytes = 0;
    for (const StatementRecord& record : records)
        bytes += bytesOf(record);
    return bytes;
}

void NotKeptTally::add(StatementKind kind, double request, double response)
{
    ++statements;
    ++byKind[std::size_t(kind)];
    requestKb += request;
    responseKb += response;
}

void NotKeptTally::add(const StatementRecord& record, bool follow)
{
    add(statementKind(record.sql), record.requestKb, record.responseKb);
    if (!follow || record.error || record.sql.size() > kMaxFollowedBytes
        || !mayChangeState(QByteArrayView(record.sql)))
        return;
    // Only the last of each kind matters: a later USE names the database from then on, a later
    // SET NAMES the character set.
    const bool use = startsWithUse(record.sql);
    followed.removeIf(
        [use](const StatementRecord& kept) { return startsWithUse(kept.sql) == use; });
    followed.append(record);
}
