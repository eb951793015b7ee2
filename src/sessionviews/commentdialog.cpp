#include "sessionviews/commentdialog.h"

#include "ui_commentdialog.h"

CommentDialog::CommentDialog(const QString& title, const QString& text, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui_CommentDialog>())
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(title);
    setFixedSize(379, 167);
    ui->textEdit->setPlainText(text);
}

CommentDialog::~CommentDialog() = default;

QString CommentDialog::getTextComment() const
{
    return ui->textEdit->toPlainText();
}
