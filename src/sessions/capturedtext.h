#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringView>

#include <atomic>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

// Texts kept per captured statement. An hour of a load test is millions of statements, most of
// them a text the session already sent (a prepared statement, the same query again), so a
// statement keeps a handle to one shared, immutable text instead of a string of its own.
//
// SqlText holds a statement's text as UTF-8 bytes: half the size of UTF-16 for the ASCII that
// SQL mostly is, and a large statement is kept as the very bytes the analyser joined, without a
// copy. It turns into a QString where a view needs one (whole, or its beginning only).
// SharedString holds a short text (SQLSTATE, capture mode, database, error text) as a QString.
// Both are one pointer wide; a null text is the null pointer, and an empty text stays apart
// from a null one, as in QString. The reference counts are atomic:
// copies travel to worker threads (the archive writer) and may be released there.

namespace capturedtext {
struct TextNode;
struct StringNode;
struct Slab;
// Bytes of the texts that pools keep in their slabs (see TextPool), not counted by the heap.
[[nodiscard]] qint64 slabTextBytes();
} // namespace capturedtext

class SqlText
{
public:
    SqlText() = default;
    SqlText(const SqlText& other) noexcept;
    SqlText(SqlText&& other) noexcept : node(std::exchange(other.node, nullptr)) { }
    SqlText& operator=(const SqlText& other) noexcept;
    SqlText& operator=(SqlText&& other) noexcept;
    ~SqlText();

    // A text of its own (not shared with any other statement). Implicit, so that a record's text
    // takes a QString wherever one is at hand, as a QString member would.
    SqlText(const QString& text); // NOLINT(google-explicit-constructor)
    SqlText& operator=(const QString& text) { return *this = SqlText(text); }
    SqlText(QLatin1StringView text) : SqlText(QString(text)) { } // NOLINT
    // UTF-8 bytes as they are: the caller has made sure they are valid UTF-8. Large byte arrays
    // are kept without a copy.
    [[nodiscard]] static SqlText fromUtf8(const QByteArray& utf8);

    [[nodiscard]] bool isEmpty() const { return utf8Size() == 0; }
    // Null, as the QString it came from was (an empty text is not null).
    [[nodiscard]] bool isNull() const { return node == nullptr; }
    [[nodiscard]] qsizetype utf8Size() const;
    [[nodiscard]] QByteArrayView utf8() const;
    // The bytes as a QByteArray; a large text's own array is shared, not copied.
    [[nodiscard]] QByteArray toUtf8() const;
    // The whole text decoded: a statement may hold 16 MiB. Where less is shown, left() and
    // trimmedHead() decode only what is needed.
    [[nodiscard]] QString toString() const;
    // At most the first `maxChars` UTF-16 units (never splitting a character), decoding only
    // the bytes needed for them.
    [[nodiscard]] QString left(qsizetype maxChars) const;
    // The text less its leading and trailing white space, as QString::trimmed gives it; of a
    // text far longer than `maxChars` only the beginning of what lies between that white space,
    // more than maxChars characters of it, is decoded: its first maxChars are the trimmed text's,
    // and it has more than maxChars exactly when the trimmed text has (what a bounded cell
    // shows, and whether it shows an ellipsis).
    [[nodiscard]] QString trimmedHead(qsizetype maxChars) const;
    // The length in UTF-16 units of trimmed(), worked out on the bytes: only the white space at
    // either end is decoded.
    [[nodiscard]] qsizetype trimmedLength() const;
    // The first `maxChars` UTF-16 units of trimmed() (all of it when it is shorter; a surrogate
    // pair is never split), decoding only them and the white space at either end.
    [[nodiscard]] QString trimmedLeft(qsizetype maxChars) const;
    // Whether two handles share one text (the same statement kept once).
    [[nodiscard]] bool sharesWith(const SqlText& other) const { return node == other.node; }
    [[nodiscard]] const void* identity() const { return node; }
    [[nodiscard]] size_t hash() const;

    // Reads the beginning only, as long as `prefix`.
    [[nodiscard]] bool startsWith(QStringView prefix,
                                  Qt::CaseSensitivity cs = Qt::CaseSensitive) const;
    // What a view asks of the whole text, each a whole decode first, as the names say.
    [[nodiscard]] QString decodedTrimmed() const { return toString().trimmed(); }
    [[nodiscard]] QString decodedSimplified() const { return toString().simplified(); }

    // Texts compare by their bytes, never decoded.
    friend bool operator==(const SqlText& a, const SqlText& b);
    friend bool operator!=(const SqlText& a, const SqlText& b) { return !(a == b); }

private:
    friend class TextPool;
    explicit SqlText(capturedtext::TextNode* adopted) : node(adopted) { }
    capturedtext::TextNode* node = nullptr;
};

inline size_t qHash(const SqlText& text, size_t seed = 0)
{
    return text.hash() ^ seed;
}

class SharedString
{
public:
    SharedString() = default;
    SharedString(const SharedString& other) noexcept;
    SharedString(SharedString&& other) noexcept : node(std::exchange(other.node, nullptr)) { }
    SharedString& operator=(const SharedString& other) noexcept;
    SharedString& operator=(SharedString&& other) noexcept;
    ~SharedString();

    SharedString(const QString& text); // NOLINT(google-explicit-constructor)
    SharedString& operator=(const QString& text) { return *this = SharedString(text); }

    [[nodiscard]] const QString& toString() const;
    operator const QString&() const { return toString(); } // NOLINT(google-explicit-constructor)
    [[nodiscard]] bool isNull() const { return node == nullptr; }
    [[nodiscard]] bool isEmpty() const { return toString().isEmpty(); }
    [[nodiscard]] qsizetype size() const { return toString().size(); }
    [[nodiscard]] QString trimmed() const { return toString().trimmed(); }
    [[nodiscard]] QByteArray toUtf8() const { return toString().toUtf8(); }
    [[nodiscard]] bool startsWith(QStringView s, Qt::CaseSensitivity cs = Qt::CaseSensitive) const
    {
        return toString().startsWith(s, cs);
    }
    [[nodiscard]] bool sharesWith(const SharedString& other) const { return node == other.node; }

    friend bool operator==(const SharedString& a, const SharedString& b)
    {
        return a.node == b.node || a.toString() == b.toString();
    }
    friend bool operator!=(const SharedString& a, const SharedString& b) { return !(a == b); }
    friend bool operator==(const SharedString& a, const QString& b) { return a.toString() == b; }
    friend bool operator==(const QString& a, const SharedString& b) { return b == a; }
    friend bool operator!=(const SharedString& a, const QString& b) { return !(a == b); }
    friend bool operator!=(const QString& a, const SharedString& b) { return !(b == a); }
    friend bool operator==(const SharedString& a, QLatin1StringView b) { return a.toString() == b; }
    friend bool operator!=(const SharedString& a, QLatin1StringView b) { return !(a == b); }

private:
    friend class TextPool;
    capturedtext::StringNode* node = nullptr;
};

// A statement's finish time in 8 bytes: milliseconds since the epoch and the local offset from UTC
// in seconds, packed. Converts to and from the QDateTime it stands for (as an offset from UTC).
class CaptureTime
{
public:
    CaptureTime() = default;
    CaptureTime(const QDateTime& time); // NOLINT(google-explicit-constructor)
    [[nodiscard]] QDateTime toDateTime() const;
    operator QDateTime() const { return toDateTime(); } // NOLINT(google-explicit-constructor)
    [[nodiscard]] bool isValid() const { return packed != kInvalid; }
    [[nodiscard]] bool isNull() const { return !isValid(); }
    [[nodiscard]] qint64 toMSecsSinceEpoch() const;
    [[nodiscard]] QString toString(QStringView format) const
    {
        return toDateTime().toString(format);
    }
    [[nodiscard]] QTime time() const { return toDateTime().time(); }
    [[nodiscard]] QDate date() const { return toDateTime().date(); }

    friend bool operator==(const CaptureTime& a, const CaptureTime& b)
    {
        return a.toDateTime() == b.toDateTime();
    }
    friend bool operator!=(const CaptureTime& a, const CaptureTime& b) { return !(a == b); }

private:
    static constexpr qint64 kInvalid = std::numeric_limits<qint64>::min();
    qint64 packed = kInvalid;
};

// The texts one session holds, each once: a statement text, SQLSTATE, mode or database that is
// already held is handed out again instead of being stored anew. Used on one thread (the GUI
// thread for captured sessions). Texts longer than kMaxPooledBytes are not looked up (a
// statement that large is rarely sent twice, and hashing it costs more than it saves); they are
// kept as the byte array they came in.
//
// Past its first kHeapTextBytes of texts, a pool keeps its texts one after the other in slabs of
// its own, mapped from the system, not in the heap: a slab goes back to the system as one piece
// the moment its last text has gone. In the heap, the texts of an hour's load test lay between
// the window's own blocks, and giving a gigabyte of them back after Clear all meant trimming the
// heap a page run at a time while holding the allocator's lock for the whole heap, which the
// window's thread waited on for seconds. The first texts stay in the heap so that the thousands
// of short sessions of an application that connects for every request cost no slab each.
class TextPool
{
public:
    static constexpr qsizetype kMaxPooledBytes = 64 * 1024;
    // Texts up to this many bytes in all go into the heap before the pool takes a slab.
    static constexpr std::size_t kHeapTextBytes = 64 * 1024;

    TextPool() = default;
    TextPool(const TextPool&) = delete;
    TextPool& operator=(const TextPool&) = delete;
    // Takes the texts over (to be freed elsewhere); `other` is left empty.
    TextPool(TextPool&& other) noexcept
        : texts(std::exchange(other.texts, {})), strings(std::exchange(other.strings, {})),
          slab(std::exchange(other.slab, nullptr)), slabNext(std::exchange(other.slabNext, 0)),
          slabEnd(std::exchange(other.slabEnd, 0)),
          heapTextBytes(std::exchange(other.heapTextBytes, 0))
    { }
    // Lets go of its own texts and takes those of `other`, which is left empty.
    TextPool& operator=(TextPool&& other) noexcept;
    ~TextPool();

    // `utf8` must be valid UTF-8.
    [[nodiscard]] SqlText text(const QByteArray& utf8);
    // The same for bytes that the caller keeps (a row of a query result): they are copied
    // only when the pool does not hold them yet.
    [[nodiscard]] SqlText text(QByteArrayView utf8);
    [[nodiscard]] SqlText text(const QString& text);
    [[nodiscard]] SharedString string(const QString& text);
    [[nodiscard]] std::size_t textCount() const { return texts.used; }

private:
    template<typename Node>
    struct Table
    {
        std::vector<Node*> cells; // a power of two in size once anything is stored
        std::size_t used = 0;
    };
    // A new text's node: in the current slab, or a new one when it does not fit there.
    [[nodiscard]] capturedtext::TextNode* pooledNode(QByteArrayView utf8, quint32 hash);
    // Lets go of the current slab, which goes once its texts have.
    void retireSlab();

    Table<capturedtext::TextNode> texts;
    Table<capturedtext::StringNode> strings;
    capturedtext::Slab* slab = nullptr; // the slab new texts go into
    std::size_t slabNext = 0; // where in it the next text goes
    std::size_t slabEnd = 0;
    std::size_t heapTextBytes = 0; // the texts put into the heap
};

// Hands memory the allocator holds free back to the system (after a large release, such as
// clearing every session), so that the program's size follows what it keeps.
void returnFreedMemory();

// The size from which the allocator gives a block a mapping of its own (see
// keepLargeBlocksApart).
inline constexpr std::size_t kLargeBlockBytes = 1024 * 1024;

// Sets the allocator up once at start, before any other thread runs, for a program that holds
// statements of hundreds of MiB for a while and then lets them go: every block of
// kLargeBlockBytes or more gets a mapping of its own, which goes back to the system the moment it
// is freed, and a heap gives back what is free at its top. Left to itself, glibc raises that size
// to up to 32 MiB once such a block is freed, and blocks below it then come from a thread's heap;
// freed, they stay resident there, for good in a heap of a thread other than the main one (one
// large statement left 32 MiB behind in the network thread's heap).
void keepLargeBlocksApart();
