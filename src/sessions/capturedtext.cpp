#include "sessions/capturedtext.h"

#include <QHashFunctions>
#include <QStringDecoder>

#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace capturedtext {

// A statement text. Small texts follow the header in the same allocation; a large one keeps the
// byte array it came in (`external`), so that joining and storing it never copies it.
struct TextNode
{
    std::atomic<int> ref {1};
    quint32 hash = 0;
    qint64 size = 0;
    bool external = false;
    bool inSlab = false; // lies in a pool's slab, not in the heap

    [[nodiscard]] QByteArray* owner() { return reinterpret_cast<QByteArray*>(this + 1); }
    [[nodiscard]] const char* data() const
    {
        return external ? reinterpret_cast<const QByteArray*>(this + 1)->constData()
                        : reinterpret_cast<const char*>(this + 1);
    }
};
static_assert(sizeof(TextNode) % alignof(QByteArray) == 0);

struct StringNode
{
    std::atomic<int> ref {1};
    QString text;
};

namespace {

// The empty (not null) text, shared by all and never freed.
TextNode emptyText {{1 << 30}, 0, 0, false, false};

} // namespace

// A pool's slab: kSlabBytes mapped from the system at an address that is a multiple of its size,
// so that a text finds its slab from its own address. This header comes first, the texts after
// it. Each text holds the slab, and so does its pool while it adds texts there; the last to let
// go unmaps it.
struct Slab
{
    std::atomic<std::size_t> holds {1};
};

namespace {

constexpr std::size_t kSlabBytes = std::size_t(1) << 20;
constexpr std::size_t kSlabHeader
    = (sizeof(Slab) + alignof(TextNode) - 1) / alignof(TextNode) * alignof(TextNode);
static_assert(sizeof(TextNode) + TextPool::kMaxPooledBytes + kSlabHeader <= kSlabBytes);

std::atomic<qint64> slabBytes {0};

Slab* slabOf(const TextNode* node)
{
    return reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(node) & ~(kSlabBytes - 1));
}

// A new slab, or null when the system has no mapping to give.
Slab* mapSlab()
{
    // Twice the size, so that an aligned slab lies inside; the rest goes back at once.
    void* raw = ::mmap(nullptr, 2 * kSlabBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kSlabBytes - 1) & ~(kSlabBytes - 1);
    if (aligned > start)
        ::munmap(raw, aligned - start);
    const std::uintptr_t end = start + 2 * kSlabBytes;
    if (end > aligned + kSlabBytes)
        ::munmap(reinterpret_cast<void*>(aligned + kSlabBytes), end - aligned - kSlabBytes);
    return new (reinterpret_cast<void*>(aligned)) Slab;
}

void dropSlab(Slab* slab)
{
    if (slab->holds.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        slab->~Slab();
        ::munmap(slab, kSlabBytes);
    }
}

std::size_t nodeBytes(qsizetype textBytes)
{
    const std::size_t bytes = sizeof(TextNode) + std::size_t(textBytes);
    return (bytes + alignof(TextNode) - 1) / alignof(TextNode) * alignof(TextNode);
}

quint32 hashOf(QByteArrayView bytes)
{
    const size_t h = qHash(bytes, 0);
    return quint32(h ^ (quint64(h) >> 32));
}

// A node holding a copy of the bytes after its header.
TextNode* makeInlineNode(QByteArrayView utf8, quint32 hash)
{
    if (utf8.isEmpty())
        return &emptyText;
    void* memory = ::operator new(sizeof(TextNode) + std::size_t(utf8.size()));
    auto* node = new (memory) TextNode;
    node->size = utf8.size();
    node->hash = hash;
    std::memcpy(reinterpret_cast<char*>(node + 1), utf8.data(), std::size_t(utf8.size()));
    return node;
}

TextNode* makeNode(const QByteArray& utf8, quint32 hash)
{
    if (utf8.size() <= TextPool::kMaxPooledBytes)
        return makeInlineNode(utf8, hash);
    void* memory = ::operator new(sizeof(TextNode) + sizeof(QByteArray));
    auto* node = new (memory) TextNode;
    new (node->owner()) QByteArray(utf8);
    node->size = utf8.size();
    node->external = true;
    node->hash = hash;
    return node;
}

void release(TextNode* node)
{
    if (node && node != &emptyText && node->ref.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        if (node->inSlab) {
            slabBytes.fetch_sub(qint64(nodeBytes(node->size)), std::memory_order_relaxed);
            Slab* slab = slabOf(node);
            node->~TextNode();
            dropSlab(slab);
            return;
        }
        if (node->external)
            node->owner()->~QByteArray();
        node->~TextNode();
        ::operator delete(node);
    }
}

void retain(TextNode* node)
{
    if (node && node != &emptyText)
        node->ref.fetch_add(1, std::memory_order_relaxed);
}

void release(StringNode* node)
{
    if (node && node->ref.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete node;
}

void retain(StringNode* node)
{
    if (node)
        node->ref.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

qint64 slabTextBytes()
{
    return slabBytes.load(std::memory_order_relaxed);
}

} // namespace capturedtext

using capturedtext::StringNode;
using capturedtext::TextNode;

// ---------------------------------------------------------------------------------------------
// SqlText

SqlText::SqlText(const SqlText& other) noexcept : node(other.node)
{
    capturedtext::retain(node);
}

SqlText& SqlText::operator=(const SqlText& other) noexcept
{
    capturedtext::retain(other.node);
    capturedtext::release(std::exchange(node, other.node));
    return *this;
}

SqlText& SqlText::operator=(SqlText&& other) noexcept
{
    if (this != &other)
        capturedtext::release(std::exchange(node, std::exchange(other.node, nullptr)));
    return *this;
}

SqlText::~SqlText()
{
    capturedtext::release(node);
}

SqlText::SqlText(const QString& text)
{
    if (!text.isNull()) {
        const QByteArray utf8 = text.toUtf8();
        node = capturedtext::makeNode(utf8, capturedtext::hashOf(utf8));
    }
}

SqlText SqlText::fromUtf8(const QByteArray& utf8)
{
    if (utf8.isNull())
        return {};
    return SqlText(capturedtext::makeNode(utf8, capturedtext::hashOf(utf8)));
}

qsizetype SqlText::utf8Size() const
{
    return node ? node->size : 0;
}

QByteArrayView SqlText::utf8() const
{
    return node ? QByteArrayView(node->data(), node->size) : QByteArrayView();
}

QByteArray SqlText::toUtf8() const
{
    if (!node)
        return {};
    if (node->external)
        return *node->owner();
    return QByteArray(node->data(), node->size);
}

QString SqlText::toString() const
{
    if (!node)
        return {};
    if (node->size == 0)
        return QString(QLatin1StringView(""));
    return QString::fromUtf8(node->data(), node->size);
}

QString SqlText::left(qsizetype maxChars) const
{
    if (!node || maxChars <= 0)
        return {};
    // Each UTF-16 unit takes at least one byte: a prefix of maxChars * 3 bytes holds maxChars
    // units whenever the text has them (at most 3 bytes per unit, 4 per pair of them).
    qsizetype bytes = qMin(node->size, maxChars * 3);
    const char* data = node->data();
    // Never end inside a UTF-8 sequence.
    if (bytes < node->size) {
        while (bytes > 0 && (quint8(data[bytes]) & 0xC0) == 0x80)
            --bytes;
    }
    QString text = QString::fromUtf8(data, bytes);
    if (text.size() > maxChars) {
        qsizetype cut = maxChars;
        if (text.at(cut - 1).isHighSurrogate())
            --cut;
        text.truncate(cut);
    }
    return text;
}

namespace {

// The code point that starts at `data` (valid UTF-8) and the number of its bytes.
char32_t codePointAt(const char* data, qsizetype* bytes)
{
    const auto b = [data](int i) { return char32_t(quint8(data[i])); };
    const char32_t lead = b(0);
    if (lead < 0x80) {
        *bytes = 1;
        return lead;
    }
    if (lead < 0xE0) {
        *bytes = 2;
        return ((lead & 0x1F) << 6) | (b(1) & 0x3F);
    }
    if (lead < 0xF0) {
        *bytes = 3;
        return ((lead & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    }
    *bytes = 4;
    return ((lead & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
}

} // namespace

QString SqlText::trimmedHead(qsizetype maxChars) const
{
    if (!node)
        return {};
    const qsizetype window = 4 * maxChars + 64;
    if (node->size <= window)
        return toString().trimmed();
    // White space as QString::trimmed sees it (no-break and ideographic spaces too), skipped a
    // character at a time from either end without decoding what lies between.
    const char* data = node->data();
    qsizetype from = 0;
    while (from < node->size) {
        qsizetype bytes = 1;
        if (!QChar::isSpace(codePointAt(data + from, &bytes)))
            break;
        from += bytes;
    }
    qsizetype end = node->size;
    while (end > from) {
        qsizetype start = end - 1;
        while (start > from && (quint8(data[start]) & 0xC0) == 0x80)
            --start;
        qsizetype bytes = 1;
        if (!QChar::isSpace(codePointAt(data + start, &bytes)))
            break;
        end = start;
    }
    // 4 * maxChars + 64 bytes decode to more than maxChars characters.
    qsizetype bytes = qMin(end - from, window);
    while (from + bytes < end && bytes > 0 && (quint8(data[from + bytes]) & 0xC0) == 0x80)
        --bytes;
    return QString::fromUtf8(data + from, bytes);
}

namespace {

// The white space QString::trimmed would take off the start (or the end) of UTF-8 text: its bytes
// and its UTF-16 units. Decoded a window of whole characters at a time, and only as far as the
// white space goes.
struct SpaceRun
{
    qsizetype bytes = 0;
    qsizetype units = 0;
};

bool isContinuation(char byte)
{
    return (quint8(byte) & 0xC0) == 0x80;
}

SpaceRun spaceRun(const char* data, qsizetype size, bool fromEnd)
{
    constexpr qsizetype kWindow = 256;
    SpaceRun run;
    qsizetype at = fromEnd ? size : 0;
    while (fromEnd ? at > 0 : at < size) {
        qsizetype from = at;
        qsizetype to = at;
        if (fromEnd) {
            from = std::max<qsizetype>(0, at - kWindow);
            while (from > 0 && isContinuation(data[from]))
                --from;
        } else {
            to = std::min(size, at + kWindow);
            while (to < size && isContinuation(data[to]))
                ++to;
        }
        const QString window = QString::fromUtf8(data + from, to - from);
        for (qsizetype i = 0; i < window.size(); ++i) {
            const QChar c = window.at(fromEnd ? window.size() - 1 - i : i);
            if (!c.isSpace())
                return run;
            // Every white space character lies in the BMP: one unit of one to three bytes.
            ++run.units;
            run.bytes += c.unicode() < 0x80 ? 1 : c.unicode() < 0x800 ? 2 : 3;
        }
        at = fromEnd ? from : to;
    }
    return run;
}

} // namespace

qsizetype SqlText::trimmedLength() const
{
    if (!node)
        return 0;
    const char* data = node->data();
    const qsizetype size = node->size;
    // One unit per character, two for a character beyond the BMP: every byte but a continuation
    // byte (10xxxxxx) starts a character, and a four-byte sequence starts with 11110xxx.
    qsizetype units = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const auto byte = quint8(data[i]);
        units += qsizetype((byte & 0xC0) != 0x80) + qsizetype(byte >= 0xF0);
    }
    const SpaceRun leading = spaceRun(data, size, false);
    if (leading.bytes == size)
        return 0;
    return units - leading.units - spaceRun(data, size, true).units;
}

QString SqlText::trimmedLeft(qsizetype maxChars) const
{
    if (!node)
        return {};
    const char* data = node->data();
    const qsizetype size = node->size;
    const SpaceRun leading = spaceRun(data, size, false);
    if (leading.bytes == size)
        return QString(QLatin1StringView(""));
    const qsizetype end = size - spaceRun(data, size, true).bytes;
    // At most three bytes per unit: past a character cut at the end, that many bytes and a few
    // more hold maxChars units whenever the text has them.
    const qsizetype budget = 3 * maxChars + 4;
    qsizetype to = end;
    if (end - leading.bytes > budget) {
        to = leading.bytes + budget;
        while (to > leading.bytes && isContinuation(data[to]))
            --to;
    }
    QString text = QString::fromUtf8(data + leading.bytes, to - leading.bytes);
    if (text.size() > maxChars) {
        qsizetype cut = maxChars;
        if (cut > 0 && text.at(cut - 1).isHighSurrogate())
            --cut;
        text.truncate(cut);
    }
    return text;
}

size_t SqlText::hash() const
{
    return node ? node->hash : 0;
}

bool SqlText::startsWith(QStringView prefix, Qt::CaseSensitivity cs) const
{
    return left(prefix.size()).startsWith(prefix, cs);
}

bool operator==(const SqlText& a, const SqlText& b)
{
    if (a.node == b.node)
        return true;
    if (a.utf8Size() != b.utf8Size() || a.hash() != b.hash())
        return false;
    return a.utf8() == b.utf8();
}

// ---------------------------------------------------------------------------------------------
// SharedString

SharedString::SharedString(const SharedString& other) noexcept : node(other.node)
{
    capturedtext::retain(node);
}

SharedString& SharedString::operator=(const SharedString& other) noexcept
{
    capturedtext::retain(other.node);
    capturedtext::release(std::exchange(node, other.node));
    return *this;
}

SharedString& SharedString::operator=(SharedString&& other) noexcept
{
    if (this != &other)
        capturedtext::release(std::exchange(node, std::exchange(other.node, nullptr)));
    return *this;
}

SharedString::~SharedString()
{
    capturedtext::release(node);
}

SharedString::SharedString(const QString& text)
{
    if (!text.isNull())
        node = new StringNode {{1}, text};
}

const QString& SharedString::toString() const
{
    static const QString empty;
    return node ? node->text : empty;
}

// ---------------------------------------------------------------------------------------------
// CaptureTime

namespace {
// The offset takes the low 18 bits (UTC offsets stay within +-18 hours = +-64800 s), the
// milliseconds the 46 bits above: +-1,100 years around 1970.
constexpr int kOffsetBits = 18;
constexpr qint64 kOffsetBias = qint64(1) << (kOffsetBits - 1);
constexpr qint64 kMaxMs = (qint64(1) << (63 - kOffsetBits)) - 1;
} // namespace

CaptureTime::CaptureTime(const QDateTime& time)
{
    if (!time.isValid())
        return;
    const qint64 ms = time.toMSecsSinceEpoch();
    const int offset = time.offsetFromUtc();
    if (ms > kMaxMs || ms < -kMaxMs || offset >= kOffsetBias || offset < -kOffsetBias)
        return;
    packed = ms * (qint64(1) << kOffsetBits) + (offset + kOffsetBias);
}

qint64 CaptureTime::toMSecsSinceEpoch() const
{
    if (!isValid())
        return 0;
    const qint64 unit = qint64(1) << kOffsetBits;
    return (packed - ((packed % unit) + unit) % unit) / unit;
}

QDateTime CaptureTime::toDateTime() const
{
    if (!isValid())
        return {};
    const qint64 unit = qint64(1) << kOffsetBits;
    const qint64 low = ((packed % unit) + unit) % unit;
    const qint64 ms = (packed - low) / unit;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, int(low - kOffsetBias));
}

// ---------------------------------------------------------------------------------------------
// TextPool

namespace {

template<typename Node, typename Same>
Node** findSlot(std::vector<Node*>& cells, quint32 hash, Same&& same)
{
    const std::size_t mask = cells.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        Node*& slot = cells[i];
        if (!slot || same(slot))
            return &slot;
    }
}

template<typename Node, typename HashOf>
void growTable(std::vector<Node*>& cells, std::size_t used, HashOf&& hashOf)
{
    // At most 3/4 full: a miss then probes a few cells.
    if (!cells.empty() && (used + 1) * 4 <= cells.size() * 3)
        return;
    std::vector<Node*> bigger(cells.empty() ? 64 : cells.size() * 2, nullptr);
    const std::size_t mask = bigger.size() - 1;
    for (Node* node : cells) {
        if (!node)
            continue;
        std::size_t i = hashOf(node) & mask;
        while (bigger[i])
            i = (i + 1) & mask;
        bigger[i] = node;
    }
    cells.swap(bigger);
}

quint32 stringHash(const QString& text)
{
    const size_t h = qHash(text, 0);
    return quint32(h ^ (quint64(h) >> 32));
}

} // namespace

TextPool::~TextPool()
{
    for (TextNode* node : texts.cells)
        capturedtext::release(node);
    for (StringNode* node : strings.cells)
        capturedtext::release(node);
    retireSlab();
}

TextNode* TextPool::pooledNode(QByteArrayView utf8, quint32 hash)
{
    const std::size_t bytes = capturedtext::nodeBytes(utf8.size());
    if (!slab && heapTextBytes + bytes <= kHeapTextBytes) {
        heapTextBytes += bytes;
        return capturedtext::makeInlineNode(utf8, hash);
    }
    if (!slab || slabEnd - slabNext < bytes) {
        retireSlab();
        slab = capturedtext::mapSlab();
        if (!slab)
            return capturedtext::makeInlineNode(utf8, hash); // in the heap, then
        slabNext = capturedtext::kSlabHeader;
        slabEnd = capturedtext::kSlabBytes;
    }
    void* memory = reinterpret_cast<char*>(slab) + slabNext;
    slabNext += bytes;
    slab->holds.fetch_add(1, std::memory_order_relaxed);
    capturedtext::slabBytes.fetch_add(qint64(bytes), std::memory_order_relaxed);
    auto* node = new (memory) TextNode;
    node->size = utf8.size();
    node->hash = hash;
    node->inSlab = true;
    std::memcpy(reinterpret_cast<char*>(node + 1), utf8.data(), std::size_t(utf8.size()));
    return node;
}

void TextPool::retireSlab()
{
    if (slab)
        capturedtext::dropSlab(std::exchange(slab, nullptr));
    slabNext = 0;
    slabEnd = 0;
}

TextPool& TextPool::operator=(TextPool&& other) noexcept
{
    if (this != &other) {
        TextPool released(std::move(*this));
        texts = std::exchange(other.texts, {});
        strings = std::exchange(other.strings, {});
        slab = std::exchange(other.slab, nullptr);
        slabNext = std::exchange(other.slabNext, 0);
        slabEnd = std::exchange(other.slabEnd, 0);
        heapTextBytes = std::exchange(other.heapTextBytes, 0);
    }
    return *this;
}

SqlText TextPool::text(const QByteArray& utf8)
{
    if (utf8.isEmpty())
        return SqlText::fromUtf8(utf8); // null or the shared empty text
    if (utf8.size() > kMaxPooledBytes)
        return SqlText::fromUtf8(utf8); // kept as the array it came in
    return text(QByteArrayView(utf8));
}

SqlText TextPool::text(QByteArrayView utf8)
{
    if (utf8.isNull())
        return {};
    if (utf8.isEmpty())
        return SqlText::fromUtf8(QByteArray(""));
    if (utf8.size() > kMaxPooledBytes)
        return SqlText::fromUtf8(utf8.toByteArray());
    const quint32 hash = capturedtext::hashOf(utf8);
    growTable(texts.cells, texts.used, [](const TextNode* n) { return n->hash; });
    TextNode** slot = findSlot(texts.cells, hash, [&](const TextNode* n) {
        return n->hash == hash && n->size == utf8.size()
            && std::memcmp(n->data(), utf8.data(), std::size_t(utf8.size())) == 0;
    });
    if (!*slot) {
        *slot = pooledNode(utf8, hash); // the pool's own reference
        ++texts.used;
    }
    capturedtext::retain(*slot);
    return SqlText(*slot);
}

SqlText TextPool::text(const QString& text)
{
    if (text.isEmpty())
        return SqlText(text);
    return this->text(text.toUtf8());
}

SharedString TextPool::string(const QString& text)
{
    SharedString shared;
    if (text.isNull())
        return shared;
    const quint32 hash = stringHash(text);
    growTable(strings.cells, strings.used, [](const StringNode* n) { return stringHash(n->text); });
    StringNode** slot
        = findSlot(strings.cells, hash, [&](const StringNode* n) { return n->text == text; });
    if (!*slot) {
        *slot = new StringNode {{1}, text};
        ++strings.used;
    }
    capturedtext::retain(*slot);
    shared.node = *slot;
    return shared;
}

void returnFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void keepLargeBlocksApart()
{
#if defined(__GLIBC__)
    // Setting the size turns glibc's raising of it off; the heaps keep the default top they may
    // hold free before trimming (128 KiB), which the raising would have taken up to 64 MiB.
    (void)mallopt(M_MMAP_THRESHOLD, int(kLargeBlockBytes));
#endif
}
