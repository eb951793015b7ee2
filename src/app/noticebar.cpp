#include "app/noticebar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>

#include <algorithm>

NoticeBar::NoticeBar(QWidget* parent)
    : QFrame(parent), label(new QLabel), textArea(new QScrollArea(this)),
      closeButton(new QToolButton(this))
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
    // The text wraps to the area's width and scrolls when it needs more lines than the bar has;
    // the area shows the bar's own background.
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    textArea->setObjectName(QStringLiteral("noticeTextArea"));
    textArea->setFrameShape(QFrame::NoFrame);
    textArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textArea->setWidgetResizable(true);
    textArea->setWidget(label);
    textArea->viewport()->setAutoFillBackground(false);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 4, 4);
    layout->addWidget(textArea, 1);
    layout->addWidget(closeButton, 0, Qt::AlignTop);
    connect(closeButton, &QToolButton::clicked, this, &QWidget::hide);
    fixHeight();
    hide();
}

void NoticeBar::fixHeight()
{
    const QMargins margins = layout()->contentsMargins();
    const QMargins labelMargins = label->contentsMargins();
    const int text = kShownLines * label->fontMetrics().lineSpacing() + labelMargins.top()
        + labelMargins.bottom() + 2 * label->margin();
    int controls = closeButton->sizeHint().height();
    for (const QPushButton* button : actionButtons)
        controls = std::max(controls, button->sizeHint().height());
    setFixedHeight(margins.top() + margins.bottom() + 2 * frameWidth() + std::max(text, controls));
}

void NoticeBar::changeEvent(QEvent* event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fixHeight();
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
        fixHeight();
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
