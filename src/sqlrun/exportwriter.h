#pragma once

#include <QIODevice>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

// The one writer of every export (the live flow, a session's statements, a result grid): the rows
// a view handed over, in CSV or XML, to the file the user chose. It runs on any thread and reads
// nothing but what its job holds.
//
// The file is written beside its target under a temporary name and takes the target's name only
// when whole: a file that was there stays as it was until then, and an export that fails, is
// cancelled or is killed leaves nothing under the name. Two targets are written into instead:
// - something that is no regular file (a device, a pipe): replacing it would remove it;
// - a file the user may write in a folder where the user may not create one (there is no room
//   for the new content beside it). Before such a file is emptied, its content is kept in a folder
//   only the user can read (exportKeptFolder); a cancelled or failed export puts it back, a whole
//   one removes the copy. A copy left by an export that was killed is found at the next start
//   (takeAbandonedExports). When the content cannot be kept (no room), the export ends NotKept
//   before anything was touched, and is written only when the job says so (writeUnkept): then a
//   failure leaves the file empty rather than cut short, where it would pass for whole.
//
// A failure names the system's own reason ("No space left on device", "Disk quota exceeded"), read
// when the write failed.

// The rows an export writes: a copy of what the table showed when the export started (texts, or
// numbers and handles to immutable shared texts), in its order. A large table's copy is taken in
// slices on the GUI thread (gather) before the export's thread reads it; from then on it reads
// nothing of the table.
class ExportRows
{
public:
    virtual ~ExportRows() = default;
    [[nodiscard]] virtual qsizetype count() const = 0;
    // Copies up to `rows` more rows from the table (GUI thread); true once all are copied.
    [[nodiscard]] virtual bool gather(qsizetype /*rows*/) { return true; }
    // The texts of a row, one per field in field order, as they are: the writer escapes them.
    virtual void texts(qsizetype row, QList<QString>& out) const = 0;
    // Why rows could not be read (a result's spill file that cannot be read back), asked on the
    // export's thread between rows: the export then fails with it. Empty while all is well.
    [[nodiscard]] virtual QString readError() const { return {}; }
};

// Rows already held as texts.
class ExportTextRows : public ExportRows
{
public:
    explicit ExportTextRows(QList<QList<QString>> rows) : rows(std::move(rows)) { }
    [[nodiscard]] qsizetype count() const override { return rows.size(); }
    void texts(qsizetype row, QList<QString>& out) const override { out = rows.at(row); }

private:
    QList<QList<QString>> rows;
};

// Writes the rows of one export in one file format: begin(), row() for each row, end().
class ExportFormat
{
public:
    virtual ~ExportFormat() = default;
    virtual void begin() = 0;
    // The texts of the ticked fields of one row, in order, as they are: the format escapes them.
    virtual void row(const QList<QString>& texts) = 0;
    // False once something could not be written.
    [[nodiscard]] virtual bool ok() const = 0;
    // Writes what closes the document when the export is whole, flushes, and says whether
    // everything reached the device.
    [[nodiscard]] virtual bool end(bool whole) = 0;
};

// Makes the format that writes to `device` the fields given (positions in the job's field names,
// in the order written). Called on the thread that writes the file.
using ExportFormatMaker
    = std::function<std::unique_ptr<ExportFormat>(QIODevice* device, const QList<int>& fields)>;

enum class ExportType { Csv, Xml };

// What one export writes: everything it needs, copied, so that it can run on a thread of its own.
struct ExportJob
{
    ExportType type = ExportType::Csv;
    QString path;
    QList<QString> fieldNames;
    // The XML element of each field; a missing or invalid name is written "field" + its number.
    QList<QString> xmlKeys;
    // The XML root element; an invalid name is written "Queries".
    QString rootName;
    QList<int> ticked; // positions in fieldNames, in the order written
    std::shared_ptr<const ExportRows> rows; // every row taken
    // A view's XML layout (the result grid's); empty for the flow and session layout.
    ExportFormatMaker xmlFormat;
    // A file written in place is written even when its content could not be kept (the user
    // agreed to lose it should the export fail).
    bool writeUnkept = false;
};

// What a running export shares with whoever watches it, on any thread.
class ExportProgress
{
public:
    // Rows written so far.
    [[nodiscard]] qint64 rows() const { return written.load(std::memory_order_relaxed); }
    // Stops the export at its next slice of rows. False when it is too late: the file is already
    // taking its name, and the export ends written.
    [[nodiscard]] bool cancel();
    [[nodiscard]] bool cancelled() const { return state.load() == Cancelled; }

private:
    friend class ExportRun;
    enum State { Running, Cancelled, Committing };
    std::atomic<qint64> written {0};
    std::atomic<int> state {Running};
};

struct ExportOutcome
{
    enum class End {
        Written,
        Failed,
        Cancelled,
        // Nothing was written: the target is written in place and its content could not be kept
        // (error says why, keptFolder where it was to go).
        NotKept,
    };
    End end = End::Failed;
    qsizetype rows = 0;
    // Failed: why, as the system gives it; NotKept: why the content could not be kept.
    QString error;
    // The target was written in place.
    bool inPlace = false;
    // The earlier content of a target written in place that could not be put back (failed or
    // cancelled) is still in this file; empty when it was put back or there was none.
    QString keptCopy;
    QString keptFolder;
    [[nodiscard]] bool ok() const { return end == End::Written; }
};

// Writes the job; asks `current`, when given, between slices of rows, and stops as when
// cancelled once it says no.
[[nodiscard]] ExportOutcome writeExport(const ExportJob& job, ExportProgress* progress = nullptr,
                                        const std::function<bool()>& current = {});

// Whether an export to path writes into the file itself: a regular file there in a folder where
// this process may not create files.
[[nodiscard]] bool exportWritesInPlace(const QString& path);

// Where the content of files written in place is kept while they are written: a folder below the
// user's private cache folder; empty with the reason in *problem when it cannot be made.
[[nodiscard]] QString exportKeptFolder(QString* problem = nullptr);

// A kept copy whose export never ended (the program was killed while writing it).
struct AbandonedExport
{
    QString target; // the file that was being written
    QString copy; // its content from before that export
};

// Finds the kept copies of exports that never ended, each renamed after its target in the kept
// folder (so the user can tell it) and reported once.
[[nodiscard]] QList<AbandonedExport> takeAbandonedExports();
