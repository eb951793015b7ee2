// libFuzzer target for the MySQL reply tracker (input layout: fuzzmysqlinput.h; the recorded
// streams of tests/data/mysql are the seeds). The capabilities are those of the first client
// record read as a handshake response; every later client record begins a statement, and the
// packets of server records are fed to the tracker, announced lengths reaching 0xFFFFFF.
//
// Whatever the bytes: no crash; a statement completes at most once and nothing changes after;
// the bytes counted are the wire bytes fed until it completed; an SQLSTATE comes only with an
// error; and a tracker given only the first 64 bytes of each packet (as the analyser gives it)
// agrees with one given every byte.
#include "capture/mysqlresponse.h"
#include "fuzzmysqlinput.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr qsizetype Head = 64;

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

bool same(const MysqlResponse& a, const MysqlResponse& b)
{
    return a.bytes == b.bytes && a.rows == b.rows && a.error == b.error && a.sqlState == b.sqlState
        && a.state == b.state && a.remaining == b.remaining && a.suspended == b.suspended;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MysqlResponse full;
    MysqlResponse head;
    bool haveCapabilities = false;
    quint64 capabilities = 0;
    bool completed = false;
    quint64 fed = 0;
    quint64 packets = 0;

    FuzzMysqlInput::forEachRecord(data, size, [&](bool client, QByteArrayView bytes) {
        if (client) {
            if (!haveCapabilities) {
                capabilities = FuzzMysqlInput::handshakeCapabilities(bytes);
                haveCapabilities = true;
                return;
            }
            full.begin(capabilities);
            head.begin(capabilities);
            completed = false;
            fed = 0;
            packets = 0;
            return;
        }
        FuzzMysqlInput::forEachPacket(bytes, [&](QByteArrayView payload, quint32 length) {
            const quint64 wire = quint64(length) + 4;
            const MysqlResponse before = full;
            const bool done = full.consume(payload, length, wire);
            check(head.consume(payload.first(std::min(payload.size(), Head)), length, wire)
                  == done);
            check(same(full, head));
            if (before.state == MysqlResponse::Done) {
                check(!done && same(full, before));
                return;
            }
            fed += wire;
            ++packets;
            check(full.bytes == fed);
            check(full.rows <= packets);
            check(full.state <= MysqlResponse::Done);
            check(full.sqlState.isEmpty() || (full.error && full.sqlState.size() == 5));
            check(!full.error || full.state == MysqlResponse::Done);
            check(!full.suspended || full.state == MysqlResponse::Rows);
            check(done == (full.state == MysqlResponse::Done));
            if (done) {
                check(!completed);
                completed = true;
            }
        });
    });
    return 0;
}
