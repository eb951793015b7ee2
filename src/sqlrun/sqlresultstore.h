#pragma once

#include <QCache>
#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryFile>
#include <QVariant>

#include <memory>

// The rows of a large result set, spilled to a private temporary file in pages. The file is the
// concatenation of its pages in row order; each page is what a default QDataStream writes for one
// QList<QList<QVariant>> of at most 128 rows. Page boundaries live only here, in memory: the file
// has no header, no index and nothing at fixed offsets. Filled by one SqlResultWriter, read-only
// once finished, shared by pointer; the last reference deletes the file.
struct SqlResultStore
{
    QString filePath; // absolute name of the spill file; empty until the first page
    QList<qint64> pageOffsets; // start of each page, then the end offset of the last page
    QList<int> pageFirstRows; // index of the first row of each page, ascending from 0
    int rowCount = 0; // rows stored

    SqlResultStore() = default;
    SqlResultStore(const SqlResultStore&) = delete;
    SqlResultStore& operator=(const SqlResultStore&) = delete;
    ~SqlResultStore();
};

// The size estimate of one row in memory (not on disk): 24, plus per value 64 and either its byte
// length (a QByteArray) or twice the UTF-16 length of its toString() text. It drives the page limit
// of the writer and the spill decision of the reading function.
[[nodiscard]] qint64 estimatedRowBytes(const QList<QVariant>& row);

// Appends rows page by page to a new file in this process's spill folder (sqlrun/spillarea.h) on
// the thread that reads the result. Holds at most one page in memory. The first failure is final:
// every later append and finish fails, and destroying a failed writer deletes whatever it wrote.
class SqlResultWriter
{
public:
    SqlResultWriter();
    ~SqlResultWriter();
    SqlResultWriter(const SqlResultWriter&) = delete;
    SqlResultWriter& operator=(const SqlResultWriter&) = delete;

    // False when the writer has failed, now or before.
    [[nodiscard]] bool append(QList<QVariant> row);
    // The same, with the row's estimatedRowBytes already known to the caller.
    [[nodiscard]] bool append(QList<QVariant> row, qint64 estimate);
    // Writes the pending rows as one page; true when there was nothing to write.
    [[nodiscard]] bool flush();
    // Completes the store: null on failure. The writer is only destroyed afterwards.
    [[nodiscard]] std::shared_ptr<SqlResultStore> finish();

    [[nodiscard]] const QString& errorText() const { return error; }

    // A page holds at most this many rows: small enough that one decoded page costs little, large
    // enough that QDataStream's per-page overhead disappears.
    static constexpr int maxPageRows = 128;
    // A page is written as soon as its estimate passes 1 MiB, so a few huge rows never pile up.
    static constexpr qint64 maxPageBytes = 0xFFFFF;

private:
    std::shared_ptr<SqlResultStore> store;
    QTemporaryFile file;
    QList<QList<QVariant>> pending;
    qint64 pendingBytes = 0;
    QString error;
};

// Reads rows of a finished store at random, on one thread. Keeps recently used pages as read from
// the file, with the start of each of their rows, in a cache of about 8 MiB, plus one page too
// large for the cache; a row is decoded only when it is asked for, so a sorted view that wants one
// row from each of many pages decodes those rows and no others. The first error is permanent for
// this reader only; afterwards every row is empty.
class SqlResultReader
{
public:
    explicit SqlResultReader(std::shared_ptr<const SqlResultStore> store);
    SqlResultReader(const SqlResultReader&) = delete;
    SqlResultReader& operator=(const SqlResultReader&) = delete;

    // The row at index; an empty list when it cannot be delivered. Logically const: it fills the
    // cache and may record the reader's error.
    [[nodiscard]] QList<QVariant> row(int index) const;
    // The same row without a copy: valid until the next call on this reader; null when row would
    // be empty. Asking for the same row again costs no decoding.
    [[nodiscard]] const QList<QVariant>* rowData(int index) const;
    // The page index holding a row; -1 when the index is out of range.
    [[nodiscard]] int pageOf(int index) const;

    [[nodiscard]] const QString& errorText() const { return error; }
    [[nodiscard]] int rowCount() const { return store ? store->rowCount : 0; }

    // Cost unit of the cache: KiB of page bytes; 8192 KiB in all.
    static constexpr int maxCacheCost = 8192;

private:
    // One page as stored in the file, checked through to its last byte when it was read.
    struct Page
    {
        QByteArray bytes;
        QList<qsizetype> rowStarts; // offset in bytes of each row's value count
    };

    [[nodiscard]] const Page* page(int pageIndex) const;

    std::shared_ptr<const SqlResultStore> store;
    mutable QFile file;
    mutable QCache<int, Page> pageCache;
    mutable Page oversizePage;
    mutable int oversizePageIndex = -1;
    // The last row decoded, so that the cells of one row cost one decoding.
    mutable QList<QVariant> currentRow;
    mutable int currentRowIndex = -1;
    mutable QString error;
};
