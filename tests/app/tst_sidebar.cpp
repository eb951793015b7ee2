#include "app/sidebar.h"

#include <QApplication>
#include <QTest>
#include <QToolButton>

// The main window's sidebar: its colours from the theme (or its dark defaults) and its buttons.
class tst_Sidebar : public QObject
{
    Q_OBJECT

    static void setThemeColor(const char* key, const QVariant& value)
    {
        qApp->setProperty(QByteArray("orvo_color_") + key, value);
    }

private slots:
    void cleanup()
    {
        for (const char* key : {"sidebar_clr", "sidebar_border_clr", "sidebar_hover_clr",
                                "sidebar_accent_clr", "sidebar_text_clr", "sidebar_disabled_clr"})
            setThemeColor(key, QVariant());
    }

    void colours_data()
    {
        QTest::addColumn<bool>("themed");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("border");
        QTest::addColumn<QColor>("hover");
        QTest::addColumn<QColor>("accent");
        QTest::addColumn<QColor>("text");
        QTest::addColumn<QColor>("disabled");
        QTest::newRow("dark defaults")
            << false << QColor(0x363c45) << QColor(0x2b3038) << QColor(0x4a535f) << QColor(0x84bfff)
            << QColor(0xedf1f7) << QColor(0xaab4c1);
        QTest::newRow("the theme's")
            << true << QColor(0x101010) << QColor(0x202020) << QColor(0x303030) << QColor(0x404040)
            << QColor(0x505050) << QColor(0x606060);
    }

    void colours()
    {
        QFETCH(bool, themed);
        QFETCH(QColor, background);
        QFETCH(QColor, border);
        QFETCH(QColor, hover);
        QFETCH(QColor, accent);
        QFETCH(QColor, text);
        QFETCH(QColor, disabled);
        if (themed) {
            setThemeColor("sidebar_clr", background.name());
            setThemeColor("sidebar_border_clr", border.name());
            setThemeColor("sidebar_hover_clr", hover.name());
            setThemeColor("sidebar_accent_clr", accent.name());
            setThemeColor("sidebar_text_clr", text.name());
            setThemeColor("sidebar_disabled_clr", disabled.name());
        }
        Sidebar sidebar;
        const QPalette palette = sidebar.palette();
        QCOMPARE(palette.color(QPalette::Window), background);
        QCOMPARE(palette.color(QPalette::Active, QPalette::ButtonText), text);
        QCOMPARE(palette.color(QPalette::Link), accent);
        QCOMPARE(palette.color(QPalette::HighlightedText), QColor(Qt::white));
        QCOMPARE(palette.color(QPalette::Disabled, QPalette::ButtonText), disabled);
        const QString sheet = sidebar.styleSheet();
        QVERIFY(sheet.contains(QStringLiteral("QFrame#frame { background: ") + background.name()));
        QVERIFY(sheet.contains(QStringLiteral("border-right: 1px solid ") + border.name()));
        QVERIFY(sheet.contains(QStringLiteral("QToolButton:hover { background: ") + hover.name()));
        QVERIFY(sheet.contains(QStringLiteral("border-left-color: ") + accent.name()));
    }

    // Buttons that name an icon become checkable and take it; anything else is left alone.
    void buttonsTakeTheirIcons()
    {
        Sidebar sidebar;
        auto* named = new QToolButton(&sidebar);
        named->setProperty("orvoIcon", QStringLiteral("run"));
        auto* pair = new QToolButton(&sidebar);
        pair->setProperty("orvoIcon", QStringLiteral("run|stop"));
        auto* plain = new QToolButton(&sidebar);
        sidebar.setUpButtons();
        for (QToolButton* button : {named, pair}) {
            QVERIFY(button->isCheckable());
            QVERIFY(!button->icon().isNull());
        }
        QVERIFY(!plain->isCheckable());
        QVERIFY(plain->icon().isNull());
        QVERIFY(!sidebar.icon(QStringLiteral("stop")).isNull());
    }
};

QTEST_MAIN(tst_Sidebar)
#include "tst_sidebar.moc"
