#include "app/noticebar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

NoticeBar::NoticeBar(QWidget* parent)
    : QFrame(parent), label(new QLabel(this)), actionButton(new QPushButton(this)),
      closeButton(new QToolButton(this))
{
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::ToolTipBase);
    setForegroundRole(QPalette::ToolTipText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setObjectName(QStringLiteral("noticeText"));
    actionButton->setObjectName(QStringLiteral("noticeAction"));
    actionButton->hide();
    closeButton->setObjectName(QStringLiteral("noticeClose"));
    closeButton->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    closeButton->setAutoRaise(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 4, 4);
    layout->addWidget(label, 1);
    layout->addWidget(actionButton);
    layout->addWidget(closeButton, 0, Qt::AlignTop);
    connect(actionButton, &QPushButton::clicked, this, [this] {
        if (onAction)
            onAction();
    });
    connect(closeButton, &QToolButton::clicked, this, &QWidget::hide);
    hide();
}

void NoticeBar::tell(const QString& text)
{
    label->setText(text);
    show();
}

void NoticeBar::setAction(const QString& text, std::function<void()> action)
{
    actionButton->setText(text);
    actionButton->setVisible(!text.isEmpty());
    onAction = std::move(action);
}

void NoticeBar::setCloseToolTip(const QString& tip)
{
    closeButton->setToolTip(tip);
    closeButton->setAccessibleName(tip);
}

QString NoticeBar::text() const
{
    return label->text();
}
