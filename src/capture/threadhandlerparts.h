#pragma once

// What the files of ThreadHandler share; included by those files only.

#include "capture/mysqlprotocol.h"
#include "capture/mysqlresponse.h"
#include "capture/threadhandler.h"

#include <QByteArrayView>
#include <QString>

#include <algorithm>
#include <zlib.h>

namespace ThreadHandlerParts {

// Before its first reply packet arrives, a prepare's remaining packets are unknown.
inline constexpr quint64 PrepareNotAnswered = ~quint64(0);

inline QString modePrepared(bool complete)
{
    return complete ? QStringLiteral("mysql-prepared")
                    : QStringLiteral("mysql-prepared-incomplete");
}

// How much of a server packet to look at, from its first bytes: more of an ERR packet, whose
// message follows the few bytes every other decision needs.
inline qsizetype headSize(QByteArrayView start, qsizetype keep)
{
    if (!start.isEmpty() && quint8(start[0]) == MysqlProtocol::ErrHeader)
        return std::max(keep, MysqlResponse::ErrorPacketHead);
    return keep;
}

} // namespace ThreadHandlerParts

// One zlib inflater for both directions: every frame of the compressed protocol is a stream of
// its own, so the state is reset per frame.
struct ThreadHandler::Inflater
{
    z_stream zs {};
    bool ready = false;

    ~Inflater()
    {
        if (ready)
            inflateEnd(&zs);
    }

    // Inflates `in` into exactly `size` bytes; any other outcome (more, fewer, a damaged stream)
    // is a failure. `out` never grows past `size`, whatever the stream claims.
    [[nodiscard]] bool inflateTo(QByteArrayView in, QByteArray& out, quint32 size)
    {
        if (!ready) {
            if (inflateInit(&zs) != Z_OK)
                return false;
            ready = true;
        } else if (inflateReset(&zs) != Z_OK) {
            return false;
        }
        out.resize(qsizetype(size));
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        zs.avail_in = uInt(in.size());
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = uInt(size);
        const int rc = inflate(&zs, Z_FINISH);
        return rc == Z_STREAM_END && zs.total_out == uLong(size);
    }
};
