#pragma once

#include <QDialog>

#include <memory>

class Ui_CommentDialog;

// Asks for the comment of a saved session: a small modal editor of plain text.
class CommentDialog : public QDialog
{
    Q_OBJECT

public:
    CommentDialog(const QString& title, const QString& text, QWidget* parent = nullptr);
    ~CommentDialog() override;

    // The edited text as typed: not trimmed, and an empty text is a comment too.
    [[nodiscard]] QString getTextComment() const;

private:
    friend class tst_CommentDialog;

    std::unique_ptr<Ui_CommentDialog> ui;
};
