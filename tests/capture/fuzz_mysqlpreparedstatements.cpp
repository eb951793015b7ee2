// libFuzzer target for the prepared-statement registry and the binary parameter decoder (input
// layout: fuzzmysqlinput.h; the recorded streams of tests/data/mysql are the seeds). The
// capabilities are those of the first client record read as a handshake response; later client
// packets go to `client` (a COM_QUERY to `queryText`), every server packet to `server`.
//
// Whatever the bytes: no crash; only an execute starts a statement, and an incomplete one says
// so in its text; texts grow at most by a bounded factor of what was sent; the registry stays
// within its caps and its byte counts agree with what it holds. Besides, the input read as one
// parameter value of the type given by its first two bytes decodes without fault, and a FLOAT
// or DOUBLE literal reads back as the very value sent.
#include "capture/mysqlpreparedstatements.h"
#include "fuzzmysqlinput.h"

#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>

namespace {

using FuzzMysqlInput::check;
using FuzzMysqlInput::checkRegistry;

void checkLiteral(const uint8_t* data, size_t size)
{
    if (size < 2)
        return;
    const auto type = quint16(data[0] | data[1] << 8);
    const QByteArrayView value(data + 2, qsizetype(size - 2));
    ByteReader r(value);
    const QByteArray literal = MysqlPreparedStatements::parameter(r, type);
    check(r.position() <= value.size());
    if (!r.ok())
        return;
    check(!literal.isEmpty());
    const int code = type & 0xFF;
    if (code != 4 && code != 5)
        return;
    double parsed = 0;
    const auto res = std::from_chars(literal.data(), literal.data() + literal.size(), parsed);
    check(res.ec == std::errc() && res.ptr == literal.data() + literal.size());
    if (code == 4) {
        quint32 bits = 0;
        for (int i = 3; i >= 0; --i)
            bits = bits << 8 | quint8(value[i]);
        check(float(parsed) == std::bit_cast<float>(bits));
    } else {
        quint64 bits = 0;
        for (int i = 7; i >= 0; --i)
            bits = bits << 8 | quint8(value[i]);
        // Bit for bit: -0 stays negative.
        check(std::bit_cast<quint64>(parsed) == bits);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    checkLiteral(data, size);

    MysqlPreparedStatements registry;
    bool haveCapabilities = false;
    FuzzMysqlInput::forEachRecord(data, size, [&](bool client, QByteArrayView bytes) {
        if (client && !haveCapabilities) {
            registry.capabilities = FuzzMysqlInput::handshakeCapabilities(bytes);
            haveCapabilities = true;
            return;
        }
        FuzzMysqlInput::forEachPacket(bytes, [&](QByteArrayView payload, quint32) {
            if (!client) {
                registry.server(payload.first(std::min<qsizetype>(payload.size(), 64)));
                checkRegistry(registry);
                return;
            }
            if (!payload.isEmpty() && payload[0] == 0x03) {
                QByteArrayView text;
                const bool read = MysqlPreparedStatements::queryText(payload.sliced(1),
                                                                     registry.capabilities, text);
                // The text is the end of the payload: the whole of it when the block is unread.
                check(text.size() <= payload.size() - 1
                      && text.data() + text.size() == payload.data() + payload.size());
                check(read || text.size() == payload.size() - 1);
            }
            // Every byte of a literal comes from at most a few bytes sent (the NULL bitmap's bits
            // give four each) or from a prepared text or long data held.
            const qint64 budget = qint64(sizeof MysqlPreparedStatements::Marker) + 1
                + registry.preparedTextBytes + 2 * registry.longDataBytes
                + 3 * MysqlPreparedStatements::MaxParams + 40 * payload.size();
            bool starts = true;
            bool complete = false;
            const QByteArray text = registry.client(payload, starts, complete);
            check(starts == (!payload.isEmpty() && payload[0] == 0x17));
            if (!starts)
                check(text.isEmpty() && complete);
            else if (!complete)
                check(text.startsWith(MysqlPreparedStatements::Marker));
            check(text.size() <= budget);
            checkRegistry(registry);
        });
    });
    return 0;
}
