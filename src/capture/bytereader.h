#pragma once

#include <QByteArrayView>
#include <QtEndian>

#include <cstdint>
#include <type_traits>

// A cursor over bytes received from a peer. Every getter checks what remains before it reads and
// returns false when the bytes are not there; a failed read leaves the position where it was and
// makes the reader fail for good (ok() turns false), so a decoder can read a whole structure and
// test once at the end. The MySQL protocol's multi-byte integers are little-endian, PostgreSQL's
// big-endian (network order). This is the only place where offsets into peer data are computed.
class ByteReader
{
public:
    ByteReader() = default;
    explicit ByteReader(QByteArrayView data) : data_(data) { }

    [[nodiscard]] bool ok() const { return ok_; }
    [[nodiscard]] qsizetype position() const { return pos_; }
    [[nodiscard]] qsizetype remaining() const { return data_.size() - pos_; }
    [[nodiscard]] bool atEnd() const { return pos_ >= data_.size(); }
    // The bytes not read yet.
    [[nodiscard]] QByteArrayView rest() const { return data_.sliced(pos_); }
    // Marks the reader failed without reading, for a value that was read but is not acceptable.
    void fail() { ok_ = false; }

    [[nodiscard]] bool u8(quint8& value) { return le(1, value); }
    [[nodiscard]] bool u16le(quint16& value) { return le(2, value); }
    [[nodiscard]] bool u24le(quint32& value) { return le(3, value); }
    [[nodiscard]] bool u32le(quint32& value) { return le(4, value); }
    [[nodiscard]] bool u64le(quint64& value) { return le(8, value); }
    [[nodiscard]] bool u16be(quint16& value) { return be(value); }
    [[nodiscard]] bool u32be(quint32& value) { return be(value); }

    // An unsigned big-endian integer as wide as T.
    template<typename T>
    [[nodiscard]] bool be(T& value)
    {
        static_assert(std::is_unsigned_v<T>);
        if (!ok_ || remaining() < qsizetype(sizeof(T)))
            return fail_();
        value = qFromBigEndian<T>(reinterpret_cast<const uchar*>(data_.data()) + pos_);
        pos_ += qsizetype(sizeof(T));
        return true;
    }

    // An unsigned little-endian integer of 1 to 8 bytes.
    template<typename T>
    [[nodiscard]] bool le(int width, T& value)
    {
        static_assert(std::is_unsigned_v<T>);
        if (!ok_ || width < 1 || width > int(sizeof(T)) || remaining() < width)
            return fail_();
        const uchar* p = reinterpret_cast<const uchar*>(data_.data()) + pos_;
        quint64 v = 0;
        // Whole 2-, 4- and 8-byte values in one load each; widths are constants once inlined.
        if (width == 2) {
            v = qFromLittleEndian<quint16>(p);
        } else if (width == 4) {
            v = qFromLittleEndian<quint32>(p);
        } else if (width == 8) {
            v = qFromLittleEndian<quint64>(p);
        } else {
            for (int i = 0; i < width; ++i)
                v |= quint64(p[i]) << (8 * i);
        }
        pos_ += width;
        value = T(v);
        return true;
    }

    // The protocol's length-encoded integer: 0..250 is the value, 0xFC, 0xFD and 0xFE are followed
    // by a 2-, 3- or 8-byte value; 0xFB (the NULL marker) and 0xFF are not integers. Values reach
    // 2^64 - 1: callers compare them with remaining() (unsigned) before using them as sizes.
    [[nodiscard]] bool lenenc(quint64& value)
    {
        const qsizetype start = pos_;
        quint8 first = 0;
        if (!u8(first))
            return false;
        int width = 0;
        switch (first) {
        case 0xFB:
        case 0xFF:
            pos_ = start;
            return fail_();
        case 0xFC:
            width = 2;
            break;
        case 0xFD:
            width = 3;
            break;
        case 0xFE:
            width = 8;
            break;
        default:
            value = first;
            return true;
        }
        if (!le(width, value)) {
            pos_ = start;
            return false;
        }
        return true;
    }

    // The next n bytes, n checked against what remains (unsigned, so any 64-bit count is safe).
    [[nodiscard]] bool bytes(quint64 n, QByteArrayView& out)
    {
        if (!ok_ || n > quint64(remaining()))
            return fail_();
        out = data_.sliced(pos_, qsizetype(n));
        pos_ += qsizetype(n);
        return true;
    }

    [[nodiscard]] bool skip(quint64 n)
    {
        QByteArrayView ignored;
        return bytes(n, ignored);
    }

    // A length-encoded integer followed by that many bytes.
    [[nodiscard]] bool lenencBytes(QByteArrayView& out)
    {
        const qsizetype start = pos_;
        quint64 n = 0;
        if (!lenenc(n))
            return false;
        if (!bytes(n, out)) {
            pos_ = start;
            return false;
        }
        return true;
    }

    // Bytes up to the next NUL, which is consumed but not returned.
    [[nodiscard]] bool cstring(QByteArrayView& out)
    {
        if (!ok_)
            return false;
        const qsizetype end = data_.indexOf('\0', pos_);
        if (end < 0)
            return fail_();
        out = data_.sliced(pos_, end - pos_);
        pos_ = end + 1;
        return true;
    }

private:
    bool fail_()
    {
        ok_ = false;
        return false;
    }

    QByteArrayView data_;
    qsizetype pos_ = 0;
    bool ok_ = true;
};
