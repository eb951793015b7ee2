#pragma once

#include <QDialog>
#include <QTextEdit>

#include <memory>

class Ui_CommentDialog;

// The comment's editor: plain text of at most maxLength() characters. Typing stops at the limit,
// and pasted or dropped text goes in only as far as there is room, so a paste of megabytes never
// reaches the document.
class CommentEdit : public QTextEdit
{
    Q_OBJECT

public:
    explicit CommentEdit(QWidget* parent = nullptr);
    ~CommentEdit() override;

    [[nodiscard]] qsizetype maxLength() const { return limit; }
    void setMaxLength(qsizetype length);
    // Shows `text` cut to the limit.
    void setLimitedText(const QString& text);
    // How many more characters fit, with the selection (which an insertion replaces) given back.
    [[nodiscard]] qsizetype room() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    // Cuts what went in by other ways (an input method, undo) back to the limit.
    void enforceLimit();

    qsizetype limit;
};

// Asks for the comment of a saved session: a small modal editor of plain text under a label that
// says what it is for.
class CommentDialog : public QDialog
{
    Q_OBJECT

public:
    CommentDialog(const QString& title, const QString& text, QWidget* parent = nullptr);
    ~CommentDialog() override;

    // The caption above the editor.
    void setLabelText(const QString& text);
    // The edited text as typed: not trimmed, and an empty text is a comment too. Never longer
    // than the archive keeps (kMaxCommentChars).
    [[nodiscard]] QString getTextComment() const;

private:
    std::unique_ptr<Ui_CommentDialog> ui;
};
