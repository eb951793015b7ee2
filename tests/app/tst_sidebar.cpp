#include "app/sidebar.h"

#include <QApplication>
#include <QTest>
#include <QToolButton>

// The main window's sidebar: its colours from the theme (or its dark defaults) and its buttons.
class tst_Sidebar : public QObject
{
    Q_OBJECT

    // The theme file's keys of the sidebar colours, in the order the rows give them.
    static constexpr const char* kKeys[]
        = {"sidebar_clr",        "sidebar_border_clr", "sidebar_hover_clr",
           "sidebar_accent_clr", "sidebar_text_clr",   "sidebar_disabled_clr"};

    static void setThemeColor(const char* key, const QVariant& value)
    {
        qApp->setProperty(QByteArray("orvo_color_") + key, value);
    }

private slots:
    void cleanup()
    {
        for (const char* key : kKeys)
            setThemeColor(key, QVariant());
    }

    void colours_data()
    {
        QTest::addColumn<bool>("themed");
        // Background, border, hover, accent, text and disabled text.
        QTest::addColumn<QList<QColor>>("colours");
        QTest::newRow("dark defaults")
            << false << QList<QColor> {QColor(0x363c45), QColor(0x2b3038), QColor(0x4a535f),
                                       QColor(0x84bfff), QColor(0xedf1f7), QColor(0xaab4c1)};
        QTest::newRow("the theme's")
            << true << QList<QColor> {QColor(0x101010), QColor(0x202020), QColor(0x303030),
                                      QColor(0x404040), QColor(0x505050), QColor(0x606060)};
    }

    void colours()
    {
        QFETCH(bool, themed);
        QFETCH(QList<QColor>, colours);
        if (themed) {
            for (qsizetype i = 0; i < colours.size(); ++i)
                setThemeColor(kKeys[i], colours.at(i).name());
        }
        const QColor background = colours.at(0);
        const QColor border = colours.at(1);
        const QColor hover = colours.at(2);
        const QColor accent = colours.at(3);
        Sidebar sidebar;
        const QPalette palette = sidebar.palette();
        QCOMPARE(palette.color(QPalette::Window), background);
        QCOMPARE(palette.color(QPalette::Active, QPalette::ButtonText), colours.at(4));
        QCOMPARE(palette.color(QPalette::Link), accent);
        QCOMPARE(palette.color(QPalette::HighlightedText), QColor(Qt::white));
        QCOMPARE(palette.color(QPalette::Disabled, QPalette::ButtonText), colours.at(5));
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
