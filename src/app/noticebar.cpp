#include "app/noticebar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

NoticeBar::NoticeBar(QWidget* parent)
    : QFrame(parent), label(new QLabel(this)), closeButton(new QToolButton(this))
{
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::ToolTipBase);
    setForegroundRole(QPalette::ToolTipText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setObjectName(QStringLiteral("noticeText"));
    closeButton->setObjectName(QStringLiteral("noticeClose"));
    closeButton->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    closeButton->setAutoRaise(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 4, 4);
    layout->addWidget(label, 1);
    layout->addWidget(closeButton, 0, Qt::AlignTop);
    connect(closeButton, &QToolButton::clicked, this, &QWidget::hide);
    hide();
}

void NoticeBar::tell(const QString& text)
{
    label->setText(text);
    show();
}

void NoticeBar::setActions(const QList<Action>& newActions)
{
    actions = newActions;
    auto* row = static_cast<QHBoxLayout*>(layout());
    while (actionButtons.size() < std::size_t(actions.size())) {
        const auto index = qsizetype(actionButtons.size());
        auto* button = new QPushButton(this);
        // Before the close button, after the buttons made before.
        row->insertWidget(row->indexOf(closeButton), button);
        connect(button, &QPushButton::clicked, this, [this, index] {
            // Copied first: the action may set the buttons anew.
            const std::function<void()> run = actions.value(index).run;
            if (run)
                run();
        });
        actionButtons.push_back(button);
    }
    for (std::size_t i = 0; i < actionButtons.size(); ++i) {
        QPushButton* button = actionButtons[i];
        const bool used = qsizetype(i) < actions.size();
        if (used) {
            button->setText(actions.at(qsizetype(i)).label);
            button->setObjectName(actions.at(qsizetype(i)).name);
        } else {
            button->setObjectName(QString());
        }
        button->setVisible(used);
    }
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
