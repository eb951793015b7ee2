#pragma once

#include "services/scanrunner.h"
#include "sqlrun/exportwriter.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QListWidgetItem;
class QLocale;
class WorkerThreads;
class languageEngine;

namespace Ui {
class ExportDialog;
}

// The one export dialog: the user picks the fields, CSV or XML and the file, and the dialog has
// the export writer (exportwriter.h) write the rows the view hands over. For the live flow and
// session tables the view hands display names, XML element names, where to take the rows from
// when Export is pressed, a default path and the XML root name; a view with an XML layout of its
// own (the result grid) hands the maker of its XML format instead. Run modally; Export writes and
// closes, a failed write is told in a box and keeps the dialog open. Export over a file that is
// there asks first whether to replace it (unless the file was chosen with Browse, which asked),
// and says so when the file is written in place.
//
// A table of more than kInPlaceRows rows is written on a thread of its own ("Export") while the
// dialog shows how far it got: the window goes on, and Cancel (or closing the dialog) stops the
// writing; the dialog closes once the export has ended and the file is as it was.
class ExportDialog : public QDialog
{
    Q_OBJECT

public:
    // Takes the rows when Export is pressed (a table of millions costs nothing while the dialog is
    // open, and the rows are those the table shows then). May give nothing: no rows.
    using RowSource = std::function<std::shared_ptr<ExportRows>()>;

    // Tables of at most this many rows are written at once: a few milliseconds.
    static constexpr qsizetype kInPlaceRows = 5000;
    // A large table's rows are copied this many per pass of the event loop before they are
    // written.
    static constexpr qsizetype kGatherSlice = 65536;

    ExportDialog(languageEngine* le, QWidget* parent, QList<QString> fieldNames,
                 QList<QString> xmlKeys, RowSource rows, QString path, QString rootName,
                 WorkerThreads* workers = nullptr);
    // The dialog of a view whose XML is laid out by formats that `xml` makes. A path ending in
    // ".xml" (any case) starts with XML chosen.
    ExportDialog(languageEngine* le, QWidget* parent, QList<QString> fieldNames, RowSource rows,
                 QString path, ExportFormatMaker xml, WorkerThreads* workers = nullptr);
    ~ExportDialog() override;

    // The file the dialog writes (or wrote, once accepted).
    [[nodiscard]] const QString& filePath() const { return path; }
    // What a view's status line says once the dialog closed: "Exported 12 rows to
    // /home/me/flow.csv" when it wrote the file; else how the last export ended: "Export to
    // /home/me/flow.csv cancelled" when it was cancelled while writing, the failure shown when it
    // failed; else nothing (nothing started).
    [[nodiscard]] QString endText() const;

    // A number as a table cell shows it (the view's locale, no group separators), with every
    // digit it holds and never in exponent form: 8.381 stays 8.381, 1234.567 is not cut to 1234.57.
    [[nodiscard]] static QString numberText(double value, const QLocale& locale);

    // What the program says at start of exports that never ended (it was killed while writing
    // them): each file and where its earlier content is.
    [[nodiscard]] static QString abandonedText(languageEngine* le,
                                               const QList<AbandonedExport>& abandoned);

public slots:
    // Cancel, Escape and the close button: a running export stops, and the dialog closes once the
    // file is as it was.
    void reject() override;

private slots:
    void on_pbBrowser_clicked();
    void on_pbExport_clicked();
    void on_lwFields_itemClicked(QListWidgetItem* item);
    void on_rbCsv_toggled(bool checked);

private:
    void setUp();
    [[nodiscard]] QList<int> tickedFields() const;
    [[nodiscard]] ExportJob job(std::shared_ptr<const ExportRows> rows) const;
    // Writes the chosen fields in the chosen format to the chosen file: at once, or on the
    // export's thread for a large table.
    void startExport(bool writeUnkept);
    // Takes the next slice of a large table's rows; once all are taken, writes them on the
    // export's thread.
    void gatherSlice();
    void finishExport(const ExportOutcome& outcome);
    [[nodiscard]] QString text(const char* key) const;
    [[nodiscard]] QString failureText(const ExportOutcome& outcome) const;
    // Export over a file that is there: true once the user agreed to replace it.
    [[nodiscard]] bool replaceAgreed();
    void setWriting(bool on, qsizetype rows = 0);

    Ui::ExportDialog* ui;
    languageEngine* le;
    QList<QString> fieldNames;
    QList<QString> xmlKeys;
    RowSource rows;
    QString path;
    QString rootName;
    ExportFormatMaker xmlFormat;
    // A file the save-file dialog of Browse chose, and asked about replacing.
    QString confirmedPath;
    qsizetype written = 0;
    bool writing = false;
    // Cancel was pressed while the export runs on its thread: the dialog closes once it ended.
    bool cancelling = false;
    // How the last export that did not write its file ended, for endText.
    QString ended;
    ScanRunner exports;
    std::shared_ptr<ExportProgress> progress;
    QTimer progressTimer;
    // A large table's rows being taken, and whether the export may empty a file it cannot keep.
    std::shared_ptr<ExportRows> gathering;
    bool gatherUnkept = false;
    QTimer gatherTimer;
};
