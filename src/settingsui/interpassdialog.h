#pragma once

#include <QDialog>
#include <QString>

namespace Ui {
class InterPassDialog;
}

// Asks for the password of a profile that never stores one. The caller runs it modally and reads
// password() only when it was accepted.
class InterPassDialog : public QDialog
{
    Q_OBJECT

public:
    explicit InterPassDialog(const QString& title, QWidget* parent = nullptr);
    ~InterPassDialog() override;

    // The text as typed, untrimmed: a password may begin or end with a blank.
    [[nodiscard]] QString password() const;

private slots:
    void on_pushButton_clicked();

private:
    Ui::InterPassDialog* ui;
};
