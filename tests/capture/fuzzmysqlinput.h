#pragma once

// The input layout of the MySQL fuzz targets: that of the recorded streams in tests/data/mysql,
// so those recordings serve as their seed corpus. Records of one direction byte ('C' client,
// anything else server), a 4-byte little-endian length (cut to what remains) and the bytes.
// Also the checks the targets share.

#include "capture/mysqlpreparedstatements.h"

#include <QByteArrayView>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace FuzzMysqlInput {

// Stops the fuzzer where an invariant does not hold.
inline void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// The prepared-statement registry stays within its caps and its byte counts agree with what it
// holds.
inline void checkRegistry(const MysqlPreparedStatements& p)
{
    check(p.statements.size() <= MysqlPreparedStatements::MaxStatements);
    qint64 text = 0;
    qint64 longData = 0;
    for (const MysqlPreparedStatements::Statement& st : p.statements) {
        check(st.paramCount >= 0 && st.paramCount <= MysqlPreparedStatements::MaxParams);
        check(st.longDataSize <= MysqlPreparedStatements::MaxLongDataPerStatement);
        qint64 held = 0;
        for (const QByteArray& chunk : st.longData)
            held += chunk.size();
        check(held == st.longDataSize);
        text += st.sql.size();
        longData += st.longDataSize;
    }
    check(text == p.preparedTextBytes);
    check(text <= MysqlPreparedStatements::MaxPreparedTextPerConnection);
    check(longData == p.longDataBytes);
    check(longData <= MysqlPreparedStatements::MaxLongDataPerConnection);
}

// Calls fn(fromClient, bytes) for every record of the input, in order.
template<typename Fn>
void forEachRecord(const uint8_t* data, size_t size, Fn&& fn)
{
    const QByteArrayView input(data, qsizetype(size));
    qsizetype at = 0;
    while (input.size() - at >= 5) {
        const bool client = input[at] == 'C';
        quint32 length = 0;
        for (int i = 4; i >= 1; --i)
            length = length << 8 | quint8(input[at + i]);
        at += 5;
        const qsizetype n = std::min<qsizetype>(qsizetype(length), input.size() - at);
        fn(client, input.sliced(at, n));
        at += n;
    }
}

// Cuts one record into MySQL packets by their 3-byte lengths, the last one cut to what remains:
// fn(payload, announcedLength). A record shorter than a header yields nothing.
template<typename Fn>
void forEachPacket(QByteArrayView bytes, Fn&& fn)
{
    qsizetype at = 0;
    while (bytes.size() - at >= 4) {
        const quint32 length = quint32(quint8(bytes[at])) | quint32(quint8(bytes[at + 1])) << 8
            | quint32(quint8(bytes[at + 2])) << 16;
        at += 4;
        const qsizetype n = std::min<qsizetype>(qsizetype(length), bytes.size() - at);
        fn(bytes.sliced(at, n), length);
        at += n;
    }
}

// The capability flags of a 4.1 handshake response (a packet with its header), MariaDB's
// extended flags included; 0 when the bytes are too short for one.
inline quint64 handshakeCapabilities(QByteArrayView packet)
{
    if (packet.size() < 4 + 32)
        return 0;
    const auto u32 = [&](qsizetype at) {
        quint32 v = 0;
        for (int i = 3; i >= 0; --i)
            v = v << 8 | quint8(packet[at + i]);
        return v;
    };
    quint64 flags = u32(4);
    if (!(flags & 1))
        flags |= quint64(u32(4 + 28)) << 32;
    return flags;
}

} // namespace FuzzMysqlInput
