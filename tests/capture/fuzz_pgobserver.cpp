// libFuzzer target for the PostgreSQL observer. The input has the layout of the recorded streams
// in tests/data/pg, so they serve as the seed corpus: pieces of one direction byte ('C' client,
// anything else server), a 4-byte big-endian length (cut to what remains) and the bytes.
//
// Whatever the bytes, the observer must not crash, must report "unavailable" at most once and
// nothing at all after it.
#include "capture/pgobserver.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PgObserver observer;
    int unavailable = 0;
    const auto check = [&] {
        if (unavailable > 0)
            __builtin_trap();
    };
    QObject::connect(&observer, &PgObserver::sessionStarted, check);
    QObject::connect(&observer, &PgObserver::statementFinished, check);
    QObject::connect(&observer, &PgObserver::unavailable, [&] {
        check();
        ++unavailable;
    });

    const QByteArrayView input(data, qsizetype(size));
    qsizetype at = 0;
    while (input.size() - at >= 5) {
        const bool client = input[at] == 'C';
        quint32 length = 0;
        for (int i = 1; i <= 4; ++i)
            length = length << 8 | quint8(input[at + i]);
        at += 5;
        const qsizetype n = std::min<qsizetype>(qsizetype(length), input.size() - at);
        const QByteArrayView piece = input.sliced(at, n);
        at += n;
        if (client)
            observer.clientData(piece);
        else
            observer.serverData(piece);
    }
    observer.disconnected();
    return 0;
}
