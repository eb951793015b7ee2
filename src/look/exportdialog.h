#pragma once

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>

class QListWidgetItem;
class QLocale;
class languageEngine;

namespace Ui {
class ExportDialog;
}

// The one export dialog: the user picks the fields, CSV or XML and the file. For the live flow
// and session tables the caller hands display names, XML element names, the rows as raw texts (one
// per field, in field order), a default path and the XML root name, and the dialog writes the file,
// escaping each value for the chosen format. A view with rows of its own (a result grid of any
// size) hands a writer instead, which writes the ticked fields in its own formats. Run modally;
// Export writes and closes, a failed write is reported and keeps the dialog open.
class ExportDialog : public QDialog
{
    Q_OBJECT

public:
    enum class Format { Csv, Xml };
    // Writes path in the format with the ticked fields (positions in the field names, in order);
    // false with the reason in error when nothing, or not all of it, was written.
    using Writer = std::function<bool(Format format, const QString& path, const QList<int>& fields,
                                      QString* error)>;

    ExportDialog(languageEngine* le, QWidget* parent, QList<QString> fieldNames,
                 QList<QString> xmlKeys, QList<QList<QString>> rows, QString path,
                 QString rootName);
    // The dialog of a view that writes its rows itself. A path ending in ".xml" starts with XML
    // chosen.
    ExportDialog(languageEngine* le, QWidget* parent, QList<QString> fieldNames, QString path,
                 Writer writer);
    ~ExportDialog() override;

    // The file the dialog writes (or wrote, once accepted).
    [[nodiscard]] const QString& filePath() const { return path; }
    // What a view's status line says once the dialog wrote rows rows: "Exported 12 rows to
    // /home/me/flow.csv", in the current language.
    [[nodiscard]] QString writtenText(qsizetype rows) const;

    // Write path in the format; false with the file's error text when the file could not be
    // opened or fully written.
    [[nodiscard]] bool exportCSV(QString* error = nullptr);
    [[nodiscard]] bool exportXML(QString* error = nullptr);

    // What Export does: writes the chosen fields in the chosen format to the chosen file (through
    // the view's writer when it has one) and accepts the dialog. False, with the dialog still open
    // and the message its error box shows in failure, when nothing or not everything reached the
    // file.
    [[nodiscard]] bool exportChosen(QString* failure);

    // A number as a table cell shows it (the view's locale, no group separators), with every
    // digit it holds and never in exponent form: 8.381 stays 8.381, 1234.567 is not cut to 1234.57.
    [[nodiscard]] static QString numberText(double value, const QLocale& locale);

private slots:
    void on_pbBrowser_clicked();
    void on_pbExport_clicked();
    void on_lwFields_itemClicked(QListWidgetItem* item);
    void on_rbCsv_toggled(bool checked);

private:
    void setUp();
    [[nodiscard]] QList<int> tickedFields() const;
    [[nodiscard]] QString xmlKey(int field) const;

    Ui::ExportDialog* ui;
    languageEngine* le;
    QList<QString> fieldNames;
    QList<QString> xmlKeys;
    QList<QList<QString>> rows;
    QString path;
    QString rootName;
    Writer writer;
};
