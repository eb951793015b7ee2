#include "look/failureline.h"

#include "look/statementtext.h"
#include "look/themelookup.h"

#include <QLabel>

void showFailureLine(QLabel* label, const QString& failure)
{
    if (!failure.isEmpty()) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText,
                         themeUiColor(QStringLiteral("error_txt_clr"), QColor(0xb4, 0x23, 0x35)));
        label->setPalette(palette);
    }
    // A message may hold a word longer than any window (a quoted identifier or statement, a path):
    // the line takes the width its layout gives it and never asks for more, which would widen the
    // window past the screen. Its tooltip holds the whole message.
    if (label->sizePolicy().horizontalPolicy() != QSizePolicy::Ignored) {
        QSizePolicy policy = label->sizePolicy();
        policy.setHorizontalPolicy(QSizePolicy::Ignored);
        label->setSizePolicy(policy);
    }
    if (label->text() != failure) {
        label->setText(failure);
        label->setToolTip(plainToolTip(toTooltipStr(failure)));
    }
    label->setVisible(!failure.isEmpty());
}
