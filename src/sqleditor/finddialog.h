#pragma once

#include <QDialog>

class QLineEdit;

// The editor's find dialog: one line of text and a button that accepts.
class FindDialog : public QDialog
{
    Q_OBJECT

public:
    FindDialog(const QString& buttonText, QWidget* parent);

    [[nodiscard]] QString substring() const;

private slots:
    void on_btnFind_clicked();

private:
    QLineEdit* edFind;
};
