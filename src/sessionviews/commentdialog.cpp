#include "sessionviews/commentdialog.h"

#include "sessions/sessionarchive.h"
#include "ui_commentdialog.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace {

// `text` cut to `length` UTF-16 units, never inside a surrogate pair.
QString cutTo(const QString& text, qsizetype length)
{
    if (length <= 0)
        return {};
    if (text.size() <= length)
        return text;
    qsizetype kept = length;
    if (text.at(kept - 1).isHighSurrogate())
        --kept;
    return text.first(kept);
}

} // namespace

CommentEdit::CommentEdit(QWidget* parent) : QTextEdit(parent), limit(kMaxCommentChars)
{
    setAcceptRichText(false);
    connect(this, &QTextEdit::textChanged, this, &CommentEdit::enforceLimit);
}

CommentEdit::~CommentEdit() = default;

void CommentEdit::setMaxLength(qsizetype length)
{
    limit = std::max<qsizetype>(length, 0);
    enforceLimit();
}

void CommentEdit::setLimitedText(const QString& text)
{
    setPlainText(cutTo(text, limit));
}

qsizetype CommentEdit::room() const
{
    // The document counts the paragraph separator that ends its last block.
    const qsizetype length = document()->characterCount() - 1;
    const QTextCursor cursor = textCursor();
    return limit - length + (cursor.selectionEnd() - cursor.selectionStart());
}

void CommentEdit::keyPressEvent(QKeyEvent* event)
{
    // A key that inserts text (a printable character or a line break) is refused when it does not
    // fit; editing and moving keys go on as ever.
    const QString text = event->text();
    const bool inserts = !text.isEmpty()
        && (text.at(0).isPrint() || event->key() == Qt::Key_Return
            || event->key() == Qt::Key_Enter);
    if (inserts && !(event->modifiers() & Qt::ControlModifier) && room() < text.size()) {
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void CommentEdit::insertFromMimeData(const QMimeData* source)
{
    if (!source || !source->hasText())
        return;
    // Plain text only, and only as much as fits: the comment is plain text.
    insertPlainText(cutTo(source->text(), room()));
}

void CommentEdit::enforceLimit()
{
    const qsizetype length = document()->characterCount() - 1;
    if (length <= limit)
        return;
    const QSignalBlocker blocker(this);
    QTextCursor cursor = textCursor();
    const int position = cursor.position();
    QTextCursor tail(document());
    tail.setPosition(int(limit));
    tail.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    tail.removeSelectedText();
    cursor.setPosition(std::min(position, int(limit)));
    setTextCursor(cursor);
}

CommentDialog::CommentDialog(const QString& title, const QString& text, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui_CommentDialog>())
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(title);
    setFixedSize(379, 167);
    ui->textEdit->setLimitedText(text);
}

CommentDialog::~CommentDialog() = default;

void CommentDialog::setLabelText(const QString& text)
{
    ui->label->setText(text);
}

QString CommentDialog::getTextComment() const
{
    return ui->textEdit->toPlainText();
}
