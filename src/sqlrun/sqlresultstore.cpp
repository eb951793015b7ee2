#include "sqlrun/sqlresultstore.h"

#include <QDataStream>
#include <QMetaType>

#include <algorithm>
#include <climits>

namespace {

// One value costs this much in the estimate besides its text or bytes: QVariant and list overhead.
constexpr qint64 valueOverheadBytes = 64;
// One row costs this much besides its values: the row list itself.
constexpr qint64 rowOverheadBytes = 24;
// Cache cost unit: one KiB of estimated page data.
constexpr qint64 costUnitBytes = 1024;
// A page whose estimate passes this cannot fit the cache; it costs one more than the whole cache.
constexpr qint64 largestCachedPageBytes
    = qint64(SqlResultReader::maxCacheCost) * costUnitBytes + costUnitBytes;
// The smallest encoding of one QVariant: its type id (quint32) and its null flag (qint8).
constexpr qint64 smallestValueBytes = 5;

const QString& unreadableText()
{
    static const QString text = QStringLiteral("Cannot read SQL result temporary file");
    return text;
}

} // namespace

SqlResultStore::~SqlResultStore()
{
    if (!filePath.isEmpty())
        QFile::remove(filePath);
}

qint64 estimatedRowBytes(const QList<QVariant>& row)
{
    qint64 bytes = rowOverheadBytes;
    for (const QVariant& value : row) {
        bytes += valueOverheadBytes;
        if (value.metaType().id() == QMetaType::QByteArray)
            bytes += value.toByteArray().size();
        else
            bytes += 2 * qint64(value.toString().size());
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
        // QTemporaryFile creates the file for its owner only (0600).
        if (!file.open()) {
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
    {
        QDataStream out(&encoded, QIODevice::WriteOnly);
        out << pending;
        if (out.status() != QDataStream::Ok) {
            error = QStringLiteral("Cannot encode SQL result row");
            return false;
        }
    }
    if (file.write(encoded) != encoded.size()) {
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
    if (!store || index < 0 || index >= store->rowCount || !error.isEmpty())
        return {};
    const int pageIndex = pageOf(index);
    if (pageIndex < 0)
        return {};
    const int inPage = index - store->pageFirstRows.at(pageIndex);
    const QList<QList<QVariant>>* rows = page(pageIndex);
    if (!rows)
        return {};
    if (inPage >= rows->size()) {
        error = unreadableText();
        return {};
    }
    return rows->at(inPage);
}

const QList<QList<QVariant>>* SqlResultReader::page(int pageIndex) const
{
    if (const auto* cached = pageCache.object(pageIndex))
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
    const QByteArray bytes = file.read(end - begin);
    if (bytes.size() != end - begin) {
        error = file.error() != QFileDevice::NoError ? file.errorString() : unreadableText();
        return nullptr;
    }

    // Decoded by hand in the layout QDataStream gives a list of lists, so that counts are checked
    // against the bytes there are before anything is allocated for them.
    QDataStream in(bytes);
    auto rows = std::make_unique<QList<QList<QVariant>>>();
    quint32 rowCount = 0;
    in >> rowCount;
    bool good = in.status() == QDataStream::Ok && rowCount == expectedRows;
    if (good)
        rows->reserve(rowCount);
    qint64 estimate = 0;
    for (quint32 r = 0; good && r < rowCount; ++r) {
        quint32 valueCount = 0;
        in >> valueCount;
        const qint64 left = bytes.size() - in.device()->pos();
        if (in.status() != QDataStream::Ok || qint64(valueCount) * smallestValueBytes > left) {
            good = false;
            break;
        }
        QList<QVariant> values;
        values.reserve(valueCount);
        for (quint32 v = 0; v < valueCount; ++v) {
            QVariant value;
            in >> value;
            values.append(std::move(value));
        }
        if (in.status() != QDataStream::Ok) {
            good = false;
            break;
        }
        estimate += estimatedRowBytes(values);
        rows->append(std::move(values));
    }
    if (!good || !in.atEnd()) {
        error = unreadableText();
        return nullptr;
    }

    const qint64 cost = estimate <= costUnitBytes ? 1
        : estimate <= largestCachedPageBytes      ? (estimate + costUnitBytes - 1) / costUnitBytes
                                                  : maxCacheCost + 1;
    if (cost > maxCacheCost) {
        oversizePage = std::move(*rows);
        oversizePageIndex = pageIndex;
        return &oversizePage;
    }
    const int pageCost = int(cost);
    QList<QList<QVariant>>* raw = rows.release();
    pageCache.insert(pageIndex, raw, pageCost);
    return raw;
}
