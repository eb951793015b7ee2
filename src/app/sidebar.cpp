#include "app/sidebar.h"

#include "look/appicons.h"
#include "look/styleengine.h"

#include <QApplication>
#include <QStringList>
#include <QToolButton>

Sidebar::Sidebar(QWidget* parent) : QFrame(parent)
{
    const QColor sidebar = StyleEngine::uiColor(QStringLiteral("sidebar_clr"), QColor(0x363c45));
    const QColor border
        = StyleEngine::uiColor(QStringLiteral("sidebar_border_clr"), QColor(0x2b3038));
    const QColor hover
        = StyleEngine::uiColor(QStringLiteral("sidebar_hover_clr"), QColor(0x4a535f));
    const QColor accent
        = StyleEngine::uiColor(QStringLiteral("sidebar_accent_clr"), QColor(0x84bfff));
    const QColor text = StyleEngine::uiColor(QStringLiteral("sidebar_text_clr"), QColor(0xedf1f7));
    const QColor disabled
        = StyleEngine::uiColor(QStringLiteral("sidebar_disabled_clr"), QColor(0xaab4c1));
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, sidebar);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Link, accent);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    setPalette(palette);
    setStyleSheet(
        QStringLiteral(
            "QFrame#frame { background: %1; border: none; border-right: 1px solid %2; }"
            "QFrame#frame QToolButton { background: transparent; border: none; border-left: 3px "
            "solid transparent; border-radius: 5px; padding: 0px 3px 0px 0px; }"
            "QFrame#frame QToolButton:hover { background: %3; }"
            "QFrame#frame QToolButton:pressed, QFrame#frame QToolButton:checked { background: %3; "
            "border-left-color: %4; }"
            "QFrame#frame QToolButton:focus { outline: none; }")
            .arg(sidebar.name(), border.name(), hover.name(), accent.name()));
}

void Sidebar::setUpButtons()
{
    for (QToolButton* button : findChildren<QToolButton*>()) {
        const QStringList names = button->property("orvoIcon").toString().split(QLatin1Char('|'));
        if (names.first().isEmpty())
            continue;
        button->setCheckable(true);
        button->setIcon(AppIcons::icon(names.first(), names.value(1), palette()));
    }
}

QIcon Sidebar::icon(const QString& name) const
{
    return AppIcons::icon(name, QString(), palette());
}
