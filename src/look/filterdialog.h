#pragma once

#include <QDialog>

class languageEngine;

namespace Ui {
class FilterDialog;
}

// Picks the request type (0 all, 1 read, 2 write, 3 errors) and a keyword for a query list. Run
// modally; after an accepted exec, type and keyword() hold the answer.
class FilterDialog : public QDialog
{
    Q_OBJECT

public:
    FilterDialog(languageEngine* le, int type, const QString& keyword, QWidget* parent = nullptr);
    ~FilterDialog() override;

    [[nodiscard]] QString keyword() const;

    int type;

public slots:
    void accept() override;

private:
    Ui::FilterDialog* ui;
};
