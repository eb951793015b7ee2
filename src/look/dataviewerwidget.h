#pragma once

#include <QDialog>

class QClipboard;
class languageEngine;

namespace Ui {
class DataViewerWidget;
}

// One cell's full text, read-only, with a button that copies it to the clipboard. Run modally
// and destroyed by its caller when exec returns.
class DataViewerWidget : public QDialog
{
    Q_OBJECT

public:
    DataViewerWidget(languageEngine* le, QClipboard* clipboard, const QString& text,
                     QWidget* parent = nullptr);
    ~DataViewerWidget() override;

private slots:
    void on_btnCopy_clicked();

private:
    Ui::DataViewerWidget* ui;
    QClipboard* clipboard;
};
