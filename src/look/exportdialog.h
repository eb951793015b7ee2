#pragma once

#include "services/scanrunner.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>

class QIODevice;
class QListWidgetItem;
class QLocale;
class WorkerThreads;
class languageEngine;

namespace Ui {
class ExportDialog;
}

// The rows an export writes, read on the export's own thread: a copy of what the table showed
// when the export started (texts, or numbers and handles to immutable shared texts), in its order.
// A large table's copy is taken in slices on the GUI thread (gather) before the export's thread
// reads it; from then on it reads nothing of the table.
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

// Writes the rows of one export in one file format, on the thread that writes the file: begin(),
// row() for each row, end().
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
    // everything reached the file.
    [[nodiscard]] virtual bool end(bool whole) = 0;
};

// Makes the format that writes to `device` rows of the fields given (the ticked ones: positions in
// the dialog's field names, in the order written). Called on the thread that writes the file.
using ExportFormatMaker
    = std::function<std::unique_ptr<ExportFormat>(QIODevice* device, const QList<int>& fields)>;

// The one export dialog: the user picks the fields, CSV or XML and the file. For the live flow
// and session tables the caller hands display names, XML element names, the rows (or where to
// take them from when Export is pressed), a default path and the XML root name, and the dialog
// writes the file, escaping each value for the chosen format. A view with an XML layout of its own
// (the result grid) hands the maker of its XML format with its rows. Run modally; Export writes
// and closes, a failed write is reported and keeps the dialog open. Export over a file that is
// there asks first whether to replace it (unless the file was chosen with Browse, which asked).
//
// A table of more than kInPlaceRows rows is written on a thread of its own ("Export") while the
// dialog shows how far it got: the window goes on, and Cancel (or closing the dialog) stops the
// writing. Every file is written beside its target and takes its name only once whole
// (ExportFile): a file that was there stays as it was until then, and a failed or cancelled
// export leaves nothing under the name.
class ExportDialog : public QDialog
{
    Q_OBJECT

public:
    enum class Format { Csv, Xml };
    // Takes the rows when Export is pressed (a table of millions costs nothing while the dialog is
    // open, and the rows are those the table shows then).
    using RowSource = std::function<std::shared_ptr<ExportRows>()>;

    // Tables of at most this many rows are written at once: a few milliseconds.
    static constexpr qsizetype kInPlaceRows = 5000;
    // A large table's rows are copied this many per pass of the event loop before they are
    // written.
    static constexpr qsizetype kGatherSlice = 65536;

    ExportDialog(languageEngine* le, QWidget* parent, QList<QString> fieldNames,
                 QList<QString> xmlKeys, QList<QList<QString>> rows, QString path, QString rootName,
                 WorkerThreads* workers = nullptr);
    // Rows taken from `source` when Export is pressed (any callable that gives a RowSource's
    // answer).
    template<typename Source,
             typename
             = std::enable_if_t<std::is_invocable_r_v<std::shared_ptr<ExportRows>, Source>>>
    ExportDialog(languageEngine* le, QWidget* parent, QList<QString> fieldNames,
                 QList<QString> xmlKeys, Source source, QString path, QString rootName,
                 WorkerThreads* workers = nullptr)
        : ExportDialog(FromSource(), le, parent, std::move(fieldNames), std::move(xmlKeys),
                       RowSource(std::move(source)), std::move(path), std::move(rootName), workers)
    { }
    // The dialog of a view whose XML is laid out by formats that `xml` makes, rows taken from
    // `rows` when Export is pressed. A path ending in ".xml" starts with XML chosen.
    ExportDialog(languageEngine* le, QWidget* parent, QList<QString> fieldNames, RowSource rows,
                 QString path, ExportFormatMaker xml, WorkerThreads* workers = nullptr);
    ~ExportDialog() override;

    // What one export writes: everything it needs, copied, so that it can run on its thread.
    // The steps where an export on its thread asks its gate, if it has one, before going on:
    // before its first row, and once its file is sure to take its name (a cancel is too late).
    enum class WriteStep { FirstRow, Committing };
    // Runs on the export's thread and returns when the export may go on. Tests hold an export
    // there to act while it surely runs, or surely commits.
    using WriteGate = std::function<void(WriteStep step)>;
    struct Job
    {
        Format format = Format::Csv;
        QString path;
        QList<QString> fieldNames;
        QList<QString> xmlKeys; // one valid element name per field
        QString rootName; // a valid element name
        QList<int> ticked; // positions in fieldNames, in the order written
        std::shared_ptr<const ExportRows> rows; // every row taken
        ExportFormatMaker xmlFormat; // a view's XML layout; empty for the dialog's own
        WriteGate gate; // asked on the export's thread
    };
    struct Outcome
    {
        bool ok = false;
        qsizetype rows = 0;
        QString error;
    };
    // Writes the job at once, on this thread: the one writer of every export, the dialog's own
    // and those a view starts without it.
    [[nodiscard]] static Outcome write(const Job& job);

    // The file the dialog writes (or wrote, once accepted).
    [[nodiscard]] const QString& filePath() const { return path; }
    // What a view's status line says once the dialog wrote rows rows: "Exported 12 rows to
    // /home/me/flow.csv", in the current language.
    [[nodiscard]] QString writtenText(qsizetype rows) const;
    // The rows the accepted export wrote.
    [[nodiscard]] qsizetype writtenRows() const { return written; }
    // What a view's status line says once the dialog closed: the written text when it wrote the
    // file; else how the last export ended: "Export to /home/me/flow.csv cancelled" when it was
    // cancelled while writing, the failure shown when it failed; else nothing (nothing started).
    [[nodiscard]] QString endText() const;
    // An export runs on its thread.
    [[nodiscard]] bool isWriting() const { return writing; }

    // The gate of the exports this dialog starts on their thread from now on.
    void setWriteGate(WriteGate gate) { writeGate = std::move(gate); }

    // Write path in the format at once; false with the file's error text when the file could not
    // be opened or fully written.
    [[nodiscard]] bool exportCSV(QString* error = nullptr);
    [[nodiscard]] bool exportXML(QString* error = nullptr);

    // What Export does: writes the chosen fields in the chosen format to the chosen file (through
    // the view's writer when it has one) and accepts the dialog, or starts writing a large table
    // on its thread, which accepts the dialog when done. False, with the dialog still open and the
    // message its error box shows in failure, when nothing or not everything reached the file.
    [[nodiscard]] bool exportChosen(QString* failure);

    // A number as a table cell shows it (the view's locale, no group separators), with every
    // digit it holds and never in exponent form: 8.381 stays 8.381, 1234.567 is not cut to 1234.57.
    [[nodiscard]] static QString numberText(double value, const QLocale& locale);

public slots:
    // Cancel, Escape and the close button: a running export stops and leaves nothing.
    void reject() override;

signals:
    // A background export ended: written and accepted, or failed with the message shown.
    void exportFinished(bool written, QString failure);

private slots:
    void on_pbBrowser_clicked();
    void on_pbExport_clicked();
    void on_lwFields_itemClicked(QListWidgetItem* item);
    void on_rbCsv_toggled(bool checked);

private:
    struct FromSource
    {
    };
    ExportDialog(FromSource, languageEngine* le, QWidget* parent, QList<QString> fieldNames,
                 QList<QString> xmlKeys, RowSource rows, QString path, QString rootName,
                 WorkerThreads* workers);

    void setUp();
    [[nodiscard]] QList<int> tickedFields() const;
    [[nodiscard]] QString xmlKey(int field) const;
    // The job of the current choices, for rows taken whole.
    [[nodiscard]] Job job(Format format, std::shared_ptr<const ExportRows> rows) const;
    // The table's rows, every one of them taken.
    [[nodiscard]] std::shared_ptr<ExportRows> takeAllRows() const;
    // Takes the next slice of a large table's rows; once all are taken, writes them on the
    // export's thread.
    void gatherSlice();
    [[nodiscard]] bool writeNow(Format format, QString* error);
    [[nodiscard]] QString failureText(const QString& error) const;
    // Export over a file that is there: true once the user agreed to replace it.
    [[nodiscard]] bool replaceAgreed();
    // What a background export and its dialog share: the rows written so far, and who decided
    // how it ends. Cancel and the commit each claim the end from Running: a cancel that comes
    // once the file is taking its name is too late, and the export then ends written.
    struct Progress
    {
        enum State { Running, Cancelled, Committing };
        std::atomic<qint64> rows {0};
        std::atomic<int> state {Running};
    };

    // Writes the job's rows; asks `current` between slices of rows and stops, leaving nothing,
    // once it says no or the export was cancelled.
    [[nodiscard]] static Outcome write(const Job& job, const std::function<bool()>& current,
                                       Progress* progress);
    void setWriting(bool on, qsizetype rows = 0);
    void finishWriting(const Outcome& outcome);

    Ui::ExportDialog* ui;
    languageEngine* le;
    QList<QString> fieldNames;
    QList<QString> xmlKeys;
    RowSource rows;
    QString path;
    QString rootName;
    WriteGate writeGate;
    ExportFormatMaker xmlFormat;
    // A file the save-file dialog of Browse chose, and asked about replacing.
    QString confirmedPath;
    qsizetype written = 0;
    bool writing = false;
    // How the last export that did not write its file ended, for endText.
    QString ended;
    ScanRunner exports;
    std::shared_ptr<Progress> progress;
    QTimer progressTimer;
    // A large table's rows being taken, and the format they are to be written in.
    std::shared_ptr<ExportRows> gathering;
    Format gatherFormat = Format::Csv;
    QTimer gatherTimer;
};
