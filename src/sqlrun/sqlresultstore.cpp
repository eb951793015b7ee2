#include "sqlrun/sqlresultstore.h"

#include "sqlrun/spillarea.h"

#include <QBuffer>
#include <QDataStream>
#include <QMetaType>
#include <QtEndian>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace {

// One value costs this much in the estimate besides its text or bytes: QVariant and list overhead.
constexpr qint64 valueOverheadBytes = 64;
// One row costs this much besides its values: the row list itself.
constexpr qint64 rowOverheadBytes = 24;
// Cache cost unit: one KiB of page bytes.
constexpr qint64 costUnitBytes = 1024;
// The smallest encoding of one QVariant: its type id (quint32) and its null flag (qint8).
constexpr qint64 smallestValueBytes = 5;

// Writes all of bytes. A full disk or a file-size limit first cuts a write short without an error
// (the system wrote what fitted); writing the rest is refused outright, with the system's reason
// ("No space left on device") as the file's error text.
bool writeAll(QFile& file, const QByteArray& bytes)
{
    qint64 written = 0;
    while (written < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + written, bytes.size() - written);
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

const QString& unreadableText()
{
    static const QString text = QStringLiteral("Cannot read SQL result temporary file");
    return text;
}

// Reads the values of one page. QDataStream's own QVariant reading goes through a QIODevice call
// for every field, which dominates the cost of a page; the value kinds the SQL drivers return are
// read here straight from the bytes, in exactly the layout QVariant::save writes them (type id,
// null flag, value; big-endian), and any other kind is handed to QDataStream at its offset. With a
// null target a value is only checked and stepped over, which is how a page is indexed.
class PageDecoder
{
public:
    explicit PageDecoder(const QByteArray& page, qsizetype from = 0) : bytes(page), pos(from) { }

    [[nodiscard]] qsizetype at() const { return pos; }
    [[nodiscard]] qsizetype left() const { return bytes.size() - pos; }

    [[nodiscard]] bool u32(quint32* value)
    {
        if (left() < 4)
            return false;
        *value = qFromBigEndian<quint32>(bytes.constData() + pos);
        pos += 4;
        return true;
    }

    // A value count of a row; false when even the smallest values could not fill the rest.
    [[nodiscard]] bool valueCount(quint32* count)
    {
        return u32(count) && qint64(*count) * smallestValueBytes <= left();
    }

    // Decodes one value into *value, or only steps over it when value is null.
    [[nodiscard]] bool variant(QVariant* value)
    {
        const qsizetype start = pos;
        quint32 typeId = 0;
        if (!u32(&typeId) || left() < 1)
            return false;
        const bool isNull = bytes.at(pos++) != 0;
        switch (typeId) {
        case QMetaType::UnknownType:
            if (value)
                *value = QVariant();
            return true;
        case QMetaType::Bool:
            return fixed<bool, quint8>(typeId, isNull, value);
        case QMetaType::Int:
            return fixed<int, quint32>(typeId, isNull, value);
        case QMetaType::UInt:
            return fixed<uint, quint32>(typeId, isNull, value);
        case QMetaType::LongLong:
            return fixed<qlonglong, quint64>(typeId, isNull, value);
        case QMetaType::ULongLong:
            return fixed<qulonglong, quint64>(typeId, isNull, value);
        case QMetaType::Double:
            return fixed<double, quint64>(typeId, isNull, value);
        case QMetaType::QString:
            return text(isNull, value);
        case QMetaType::QByteArray:
            return byteArray(isNull, value);
        default:
            return fallback(start, value);
        }
    }

private:
    // A value of a fixed size: its bytes big-endian, reinterpreted as T.
    template<typename T, typename Bits>
    [[nodiscard]] bool fixed(quint32 typeId, bool isNull, QVariant* value)
    {
        if (left() < qsizetype(sizeof(Bits)))
            return false;
        const Bits bits = qFromBigEndian<Bits>(bytes.constData() + pos);
        pos += qsizetype(sizeof(Bits));
        if (!value)
            return true;
        if (isNull) {
            *value = QVariant(QMetaType(int(typeId)));
            return true;
        }
        T decoded;
        if constexpr (std::is_same_v<T, bool>) {
            decoded = bits != 0;
        } else {
            static_assert(sizeof(T) == sizeof(Bits));
            std::memcpy(&decoded, &bits, sizeof(T));
        }
        *value = QVariant::fromValue(decoded);
        return true;
    }

    // A length (0xFFFFFFFF for a null text or byte array) and that many bytes.
    [[nodiscard]] bool span(quint32* length, bool* nullValue)
    {
        if (!u32(length))
            return false;
        *nullValue = *length == 0xFFFFFFFFu;
        if (*nullValue) {
            *length = 0;
            return true;
        }
        return left() >= qsizetype(*length);
    }

    [[nodiscard]] bool text(bool isNull, QVariant* value)
    {
        quint32 length = 0;
        bool nullText = false;
        if (!span(&length, &nullText) || length % 2 != 0)
            return false;
        if (!value) {
            pos += length;
            return true;
        }
        // A SQL NULL is a null variant of its type, as QVariant::load leaves it.
        if (isNull) {
            pos += length;
            *value = QVariant(QMetaType::fromType<QString>());
            return true;
        }
        QString decoded;
        if (!nullText) {
            decoded.resize(qsizetype(length / 2));
            qFromBigEndian<char16_t>(bytes.constData() + pos, qsizetype(length / 2),
                                     decoded.data());
            pos += length;
        }
        *value = QVariant(std::move(decoded));
        return true;
    }

    [[nodiscard]] bool byteArray(bool isNull, QVariant* value)
    {
        quint32 length = 0;
        bool nullBytes = false;
        if (!span(&length, &nullBytes))
            return false;
        if (value) {
            QByteArray decoded;
            if (!nullBytes)
                decoded = bytes.mid(pos, length);
            *value = isNull ? QVariant(QMetaType::fromType<QByteArray>())
                            : QVariant(std::move(decoded));
        }
        pos += length;
        return true;
    }

    // Any other kind: QDataStream reads it, also when it is only stepped over, since its length is
    // known only to its own reading code.
    [[nodiscard]] bool fallback(qsizetype start, QVariant* value)
    {
        if (!stream) {
            buffer = std::make_unique<QBuffer>(const_cast<QByteArray*>(&bytes));
            buffer->open(QIODevice::ReadOnly);
            stream = std::make_unique<QDataStream>(buffer.get());
        }
        if (!buffer->seek(start))
            return false;
        QVariant decoded;
        *stream >> decoded;
        if (stream->status() != QDataStream::Ok)
            return false;
        pos = buffer->pos();
        if (value)
            *value = std::move(decoded);
        return true;
    }

    const QByteArray& bytes;
    qsizetype pos = 0;
    std::unique_ptr<QBuffer> buffer;
    std::unique_ptr<QDataStream> stream;
};

// Writes a page in the layout of PageDecoder, byte for byte what a default QDataStream writes for
// a QList<QList<QVariant>>; other value kinds than the drivers' usual ones go through QDataStream.
class PageEncoder
{
public:
    explicit PageEncoder(QByteArray* out) : bytes(*out) { }

    void u32(quint32 value) { put(value); }

    [[nodiscard]] bool variant(const QVariant& value)
    {
        const int typeId = value.metaType().id();
        switch (typeId) {
        case QMetaType::UnknownType:
            put(quint32(typeId));
            bytes.append(char(value.isNull() ? 1 : 0));
            return true;
        case QMetaType::Bool:
            header(value);
            bytes.append(char(*static_cast<const bool*>(value.constData()) ? 1 : 0));
            return true;
        case QMetaType::Int:
            return fixed<quint32>(value);
        case QMetaType::UInt:
            return fixed<quint32>(value);
        case QMetaType::LongLong:
            return fixed<quint64>(value);
        case QMetaType::ULongLong:
            return fixed<quint64>(value);
        case QMetaType::Double:
            return fixed<quint64>(value);
        case QMetaType::QString: {
            header(value);
            const QString& text = *static_cast<const QString*>(value.constData());
            if (text.isNull()) {
                put(0xFFFFFFFFu);
                return true;
            }
            if (text.size() > (0xFFFFFFFEll / 2))
                return false;
            put(quint32(text.size() * 2));
            const qsizetype at = bytes.size();
            bytes.resize(at + text.size() * 2);
            qToBigEndian<char16_t>(text.utf16(), text.size(), bytes.data() + at);
            return true;
        }
        case QMetaType::QByteArray: {
            header(value);
            const QByteArray& data = *static_cast<const QByteArray*>(value.constData());
            if (data.isNull()) {
                put(0xFFFFFFFFu);
                return true;
            }
            if (data.size() > 0xFFFFFFFEll)
                return false;
            put(quint32(data.size()));
            bytes.append(data);
            return true;
        }
        default: {
            QByteArray encoded;
            QDataStream out(&encoded, QIODevice::WriteOnly);
            out << value;
            if (out.status() != QDataStream::Ok)
                return false;
            bytes.append(encoded);
            return true;
        }
        }
    }

private:
    template<typename T>
    void put(T value)
    {
        const qsizetype at = bytes.size();
        bytes.resize(at + qsizetype(sizeof(T)));
        qToBigEndian<T>(value, bytes.data() + at);
    }

    void header(const QVariant& value)
    {
        put(quint32(value.metaType().id()));
        bytes.append(char(value.isNull() ? 1 : 0));
    }

    // A value of a fixed size as its bytes, big-endian.
    template<typename Bits>
    [[nodiscard]] bool fixed(const QVariant& value)
    {
        header(value);
        static_assert(std::is_trivially_copyable_v<Bits>);
        Bits bits;
        std::memcpy(&bits, value.constData(), sizeof(Bits));
        put(bits);
        return true;
    }

    QByteArray& bytes;
};

} // namespace

SqlResultStore::~SqlResultStore()
{
    if (!filePath.isEmpty())
        QFile::remove(filePath);
}

namespace {

// The length of the text std::to_chars writes for value.
template<typename T>
qsizetype charsLength(T value)
{
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    return written.ec == std::errc() ? qsizetype(written.ptr - text) : -1;
}

// The length of QVariant's text of a finite, non-zero double without building it: the shortest
// digits that read back as the value, written in fixed or exponent form, whichever is shorter
// (fixed on a tie), the exponent with a sign and at least two digits; -1 when unsure.
qsizetype doubleTextLength(double value)
{
    char text[40];
    const auto written
        = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
    if (written.ec != std::errc())
        return -1;
    const std::string_view all(text, size_t(written.ptr - text));
    const bool negative = all.front() == '-';
    const size_t e = all.find('e');
    if (e == std::string_view::npos || e + 2 >= all.size())
        return -1;
    const qsizetype mantissa = qsizetype(e) - (negative ? 1 : 0);
    const qsizetype digits = mantissa > 1 ? mantissa - 1 : mantissa; // without the point
    int exponent = 0;
    const std::string_view exponentText = all.substr(e + 2);
    if (std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent).ec
        != std::errc())
        return -1;
    if (all.at(e + 1) == '-')
        exponent = -exponent;
    const qsizetype point = exponent + 1; // digits before the decimal point
    const qsizetype fixed = point <= 0 ? 2 - point + digits : point < digits ? digits + 1 : point;
    const qsizetype exponentDigits = std::max<qsizetype>(2, qsizetype(exponentText.size()));
    const qsizetype scientific = digits + (digits > 1 ? 1 : 0) + 2 + exponentDigits;
    return std::min(fixed, scientific) + (negative ? 1 : 0);
}

// The length of value.toString(), for the kinds the drivers return most without a conversion.
qsizetype textLength(const QVariant& value)
{
    const void* data = value.constData();
    qsizetype length = -1;
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return static_cast<const QString*>(data)->size();
    case QMetaType::Int:
        length = charsLength(*static_cast<const int*>(data));
        break;
    case QMetaType::UInt:
        length = charsLength(*static_cast<const uint*>(data));
        break;
    case QMetaType::LongLong:
        length = charsLength(*static_cast<const qlonglong*>(data));
        break;
    case QMetaType::ULongLong:
        length = charsLength(*static_cast<const qulonglong*>(data));
        break;
    case QMetaType::Double: {
        const double d = *static_cast<const double*>(data);
        if (std::isfinite(d) && d != 0)
            length = doubleTextLength(d);
        break;
    }
    default:
        break;
    }
    return length >= 0 ? length : value.toString().size();
}

} // namespace

qint64 estimatedRowBytes(const QList<QVariant>& row)
{
    qint64 bytes = rowOverheadBytes;
    for (const QVariant& value : row) {
        bytes += valueOverheadBytes;
        if (value.metaType().id() == QMetaType::QByteArray)
            bytes += static_cast<const QByteArray*>(value.constData())->size();
        else
            bytes += 2 * qint64(textLength(value));
    }
    return bytes;
}

// ---- writer ------------------------------------------------------------------------------------

SqlResultWriter::SqlResultWriter() : store(std::make_shared<SqlResultStore>()) { }

SqlResultWriter::~SqlResultWriter()
{
    // The file closes before the store reference goes: a failed writer holds the last reference,
    // and the store's destructor then deletes what was written.
    if (file.isOpen())
        file.close();
}

bool SqlResultWriter::append(QList<QVariant> row)
{
    const qint64 bytes = estimatedRowBytes(row);
    return append(std::move(row), bytes);
}

bool SqlResultWriter::append(QList<QVariant> row, qint64 estimate)
{
    if (!error.isEmpty())
        return false;
    if (store->rowCount == INT_MAX) {
        error = QStringLiteral("SQL result exceeds the table row limit");
        return false;
    }
    pendingBytes += estimate;
    pending.append(std::move(row));
    ++store->rowCount;
    if (pending.size() >= maxPageRows || pendingBytes > maxPageBytes)
        return flush();
    return true;
}

bool SqlResultWriter::flush()
{
    if (pending.isEmpty())
        return true;
    if (!file.isOpen()) {
        // The file goes into this process's own folder, so that a later start can tell it from the
        // files of running processes and remove it once this process is gone.
        QString folderError;
        const QString folder = spillFolder(&folderError);
        if (folder.isEmpty()) {
            error = folderError;
            return false;
        }
        file.setFileTemplate(folder + QStringLiteral("/result-XXXXXX"));
        // QTemporaryFile creates the file for its owner only (0600). Unbuffered: every page is
        // written with one call of ours, and a write the disk cuts short is seen as such.
        if (!static_cast<QFile&>(file).open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
            error = file.errorString();
            return false;
        }
        store->filePath = file.fileName();
        file.setAutoRemove(false);
    }
    store->pageOffsets.append(file.pos());
    store->pageFirstRows.append(store->rowCount - int(pending.size()));

    // The page is encoded in memory and written with one call: the bytes are exactly what a default
    // QDataStream over the file would write, and a short write is seen at once.
    QByteArray encoded;
    encoded.reserve(qsizetype(std::min<qint64>(pendingBytes, maxPageBytes)));
    PageEncoder out(&encoded);
    out.u32(quint32(pending.size()));
    for (const QList<QVariant>& row : std::as_const(pending)) {
        out.u32(quint32(row.size()));
        for (const QVariant& value : row) {
            if (!out.variant(value)) {
                error = QStringLiteral("Cannot encode SQL result row");
                return false;
            }
        }
    }
    if (!writeAll(file, encoded)) {
        error = file.errorString();
        return false;
    }
    pending.clear();
    pendingBytes = 0;
    return true;
}

std::shared_ptr<SqlResultStore> SqlResultWriter::finish()
{
    if (!error.isEmpty() || !flush())
        return nullptr;
    if (file.isOpen()) {
        if (!file.flush()) {
            error = file.errorString();
            return nullptr;
        }
        store->pageOffsets.append(file.pos());
        file.close();
    }
    return store;
}

// ---- reader ------------------------------------------------------------------------------------

SqlResultReader::SqlResultReader(std::shared_ptr<const SqlResultStore> source)
    : store(std::move(source))
{
    pageCache.setMaxCost(maxCacheCost);
    if (store && !store->filePath.isEmpty()) {
        file.setFileName(store->filePath);
        // Whole pages are read with one call each: Qt's read buffer would only add a copy.
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            error = file.errorString();
    }
}

int SqlResultReader::pageOf(int index) const
{
    if (!store || index < 0 || index >= store->rowCount)
        return -1;
    const auto& firsts = store->pageFirstRows;
    const auto it = std::upper_bound(firsts.cbegin(), firsts.cend(), index);
    return int(it - firsts.cbegin()) - 1;
}

QList<QVariant> SqlResultReader::row(int index) const
{
    const QList<QVariant>* values = rowData(index);
    return values ? *values : QList<QVariant>();
}

const QList<QVariant>* SqlResultReader::rowData(int index) const
{
    if (!store || index < 0 || index >= store->rowCount || !error.isEmpty())
        return nullptr;
    if (index == currentRowIndex)
        return &currentRow;
    const int pageIndex = pageOf(index);
    if (pageIndex < 0)
        return nullptr;
    const Page* rows = page(pageIndex);
    if (!rows)
        return nullptr;
    const int inPage = index - store->pageFirstRows.at(pageIndex);
    if (inPage >= rows->rowStarts.size()) {
        error = unreadableText();
        return nullptr;
    }

    // The page was checked to its end when it was read, so this only fails on our own fault.
    currentRowIndex = -1;
    currentRow.clear();
    PageDecoder in(rows->bytes, rows->rowStarts.at(inPage));
    quint32 valueCount = 0;
    bool good = in.valueCount(&valueCount);
    if (good)
        currentRow.reserve(valueCount);
    for (quint32 v = 0; good && v < valueCount; ++v) {
        currentRow.append(QVariant());
        good = in.variant(&currentRow.last());
    }
    if (!good) {
        currentRow.clear();
        error = unreadableText();
        return nullptr;
    }
    currentRowIndex = index;
    return &currentRow;
}

const SqlResultReader::Page* SqlResultReader::page(int pageIndex) const
{
    if (const Page* cached = pageCache.object(pageIndex))
        return cached;
    if (oversizePageIndex == pageIndex)
        return &oversizePage;

    // The page's rows and its byte range are known from the store; a page that ends past the end
    // offset, holds another number of rows or leaves bytes over is unreadable.
    const qsizetype pages = store->pageFirstRows.size();
    if (pageIndex + 1 >= store->pageOffsets.size()) {
        error = unreadableText();
        return nullptr;
    }
    const qint64 begin = store->pageOffsets.at(pageIndex);
    const qint64 end = store->pageOffsets.at(pageIndex + 1);
    const int firstRow = store->pageFirstRows.at(pageIndex);
    const int nextRow
        = pageIndex + 1 < pages ? store->pageFirstRows.at(pageIndex + 1) : store->rowCount;
    const qint64 expectedRows = qint64(nextRow) - firstRow;
    if (end < begin || expectedRows <= 0) {
        error = unreadableText();
        return nullptr;
    }
    if (!file.seek(begin)) {
        error = file.errorString();
        return nullptr;
    }
    auto read = std::make_unique<Page>();
    read->bytes = file.read(end - begin);
    if (read->bytes.size() != end - begin) {
        error = file.error() != QFileDevice::NoError ? file.errorString() : unreadableText();
        return nullptr;
    }

    // Every value is stepped over once, in the layout QDataStream gives a list of lists, so that
    // counts are checked against the bytes there are before anything is allocated for them and a
    // damaged page fails here, whole, not at some later row.
    PageDecoder in(read->bytes);
    quint32 rowCount = 0;
    bool good = in.u32(&rowCount) && rowCount == expectedRows;
    if (good)
        read->rowStarts.reserve(rowCount);
    for (quint32 r = 0; good && r < rowCount; ++r) {
        read->rowStarts.append(in.at());
        quint32 valueCount = 0;
        good = in.valueCount(&valueCount);
        for (quint32 v = 0; good && v < valueCount; ++v)
            good = in.variant(nullptr);
    }
    if (!good || in.left() != 0) {
        error = unreadableText();
        return nullptr;
    }

    const qint64 size = read->bytes.size();
    const qint64 cost = std::max<qint64>(1, (size + costUnitBytes - 1) / costUnitBytes);
    if (cost > maxCacheCost) {
        oversizePage = std::move(*read);
        oversizePageIndex = pageIndex;
        return &oversizePage;
    }
    Page* raw = read.release();
    pageCache.insert(pageIndex, raw, int(cost));
    return raw;
}
