#pragma once

#include <QDialog>
#include <QList>
#include <QString>

class QListWidgetItem;
class languageEngine;

namespace Ui {
class ExportDialog;
}

// Writes the rows of the live flow or of a session table to a CSV or XML file. The caller hands
// display names, XML element names, the rows as raw texts (one per field, in field order), a
// default path and the XML root name; the dialog escapes each value for the chosen format. Run
// modally; Export writes and closes, a failed write is reported and keeps the dialog open.
class ExportDialog : public QDialog
{
    Q_OBJECT

public:
    ExportDialog(languageEngine* le, QWidget* parent, QList<QString> fieldNames,
                 QList<QString> xmlKeys, QList<QList<QString>> rows, QString path,
                 QString rootName);
    ~ExportDialog() override;

    // Write path in the format; false with the file's error text when the file could not be
    // opened or fully written.
    [[nodiscard]] bool exportCSV(QString* error = nullptr);
    [[nodiscard]] bool exportXML(QString* error = nullptr);

    // Value escaping of the two formats.
    [[nodiscard]] static QString csvValue(const QString& text);
    [[nodiscard]] static QString xmlText(const QString& text);

private slots:
    void on_pbBrowser_clicked();
    void on_pbExport_clicked();
    void on_lwFields_itemClicked(QListWidgetItem* item);
    void on_rbCsv_toggled(bool checked);

private:
    [[nodiscard]] QList<int> tickedFields() const;
    [[nodiscard]] QString xmlKey(int field) const;

    Ui::ExportDialog* ui;
    languageEngine* le;
    QList<QString> fieldNames;
    QList<QString> xmlKeys;
    QList<QList<QString>> rows;
    QString path;
    QString rootName;
};
