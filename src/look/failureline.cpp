#include "look/failureline.h"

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
    if (label->text() != failure)
        label->setText(failure);
    label->setVisible(!failure.isEmpty());
}
