#include "look/colorscheme.h"
#include "look/contrast.h"
#include "look/styleengine.h"

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QPalette>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QTest>
#include <QVBoxLayout>

namespace {

QString fixture(const char* name)
{
    return QStringLiteral(TESSIVO_TEST_DATA_DIR "/themes/") + QLatin1String(name);
}

QString shippedTheme()
{
    return QCoreApplication::applicationDirPath() + QLatin1String("/theme/kelda/theme.xml");
}

QPalette grayPalette(int lightness)
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor::fromHsl(0, 0, lightness));
    return palette;
}

} // namespace

class tst_StyleEngine : public QObject
{
    Q_OBJECT

    QPalette startPalette;

private slots:
    void initTestCase() { startPalette = QApplication::palette(); }

    // Every test starts from the platform's palette with none of the engine's properties.
    void init()
    {
        for (const QByteArray& name : qApp->dynamicPropertyNames())
            if (name.startsWith("orvo_"))
                qApp->setProperty(name.constData(), QVariant());
        QApplication::setPalette(startPalette);
        overridePlatformColorScheme(ColorScheme::Unknown);
    }

    void constructorLoadsSystemVariant()
    {
        StyleEngine engine(nullptr, fixture("two_variants.xml"));
        QVERIFY(qApp->property("orvo_system_dark").isValid());
        QCOMPARE(engine.dark, qApp->property("orvo_system_dark").toBool());
        QVERIFY(!engine.general.isEmpty());
    }

    void modeDecidesVariant_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("windowClr");
        QTest::newRow("light") << "two_variants.xml"
                               << "light" << false << "#eeeeee";
        QTest::newRow("dark") << "two_variants.xml"
                              << "dark" << true << "#202020";
        QTest::newRow("other letter case is light") << "two_variants.xml"
                                                    << "Dark" << false << "#eeeeee";
        QTest::newRow("unknown word is light") << "two_variants.xml"
                                               << "sepia" << false << "#eeeeee";
        QTest::newRow("general root serves dark") << "single_set.xml"
                                                  << "dark" << true << "#101010";
        QTest::newRow("general root serves light") << "single_set.xml"
                                                   << "light" << false << "#101010";
    }
    void modeDecidesVariant()
    {
        QFETCH(QString, file);
        QFETCH(QString, mode);
        QFETCH(bool, dark);
        QFETCH(QString, windowClr);
        StyleEngine engine(nullptr, fixture(file.toUtf8().constData()));
        engine.loadTheme(mode);
        QCOMPARE(engine.dark, dark);
        QCOMPARE(engine.general.value(QStringLiteral("window_clr")), windowClr);
    }

    void systemModeFollowsScheme_data()
    {
        QTest::addColumn<int>("nativeLightness");
        QTest::addColumn<int>("scheme");
        QTest::addColumn<bool>("dark");
        QTest::newRow("unknown, dark palette") << 40 << int(ColorScheme::Unknown) << true;
        QTest::newRow("unknown, lightness 127") << 127 << int(ColorScheme::Unknown) << true;
        QTest::newRow("unknown, lightness 128") << 128 << int(ColorScheme::Unknown) << false;
        QTest::newRow("light scheme, dark palette") << 40 << int(ColorScheme::Light) << false;
        QTest::newRow("dark scheme, light palette") << 240 << int(ColorScheme::Dark) << true;
    }
    void systemModeFollowsScheme()
    {
        QFETCH(int, nativeLightness);
        QFETCH(int, scheme);
        QFETCH(bool, dark);
        QApplication::setPalette(grayPalette(nativeLightness));
        overridePlatformColorScheme(ColorScheme(scheme));
        StyleEngine engine(nullptr, fixture("two_variants.xml"));
        QCOMPARE(engine.dark, dark);
        QCOMPARE(engine.general.value(QStringLiteral("window_clr")),
                 dark ? QStringLiteral("#202020") : QStringLiteral("#eeeeee"));
    }

    void nativeDarknessIsTakenOnce()
    {
        QApplication::setPalette(grayPalette(30));
        StyleEngine engine(nullptr, fixture("two_variants.xml"));
        QVERIFY(engine.dark);
        QApplication::setPalette(grayPalette(230));
        engine.loadTheme(QStringLiteral("system"));
        QVERIFY(engine.dark);
    }

    void sectionsAndGeneral()
    {
        StyleEngine engine(nullptr, fixture("two_variants.xml"));
        engine.loadTheme(QStringLiteral("light"));
        QCOMPARE(engine.sql_tab.value(QStringLiteral("data_null_txt_clr")),
                 QStringLiteral("#222222"));
        QCOMPARE(engine.sql_tab.value(QStringLiteral("explain_warning_clr")),
                 QStringLiteral("#333333"));
        QCOMPARE(engine.session_tab.value(QStringLiteral("graph_clr")), QStringLiteral("#2485fd"));
        QCOMPARE(engine.sessions_tab.value(QStringLiteral("text_performed_clr")),
                 QStringLiteral("#d15257"));
        QCOMPARE(engine.statistics_graph.value(QStringLiteral("select_clr")),
                 QStringLiteral("#010101"));
        QCOMPARE(engine.statistics_mini_graph.value(QStringLiteral("queries_clr")),
                 QStringLiteral("#020202"));
        QCOMPARE(engine.general.value(QStringLiteral("custom_entry")),
                 QStringLiteral("later wins"));
        QVERIFY(!engine.general.contains(QStringLiteral("sql_tab")));

        engine.loadTheme(QStringLiteral("dark"));
        QVERIFY(engine.sql_tab.isEmpty());
        QVERIFY(engine.session_tab.isEmpty());
        QCOMPARE(engine.general.size(), 3);
    }

    void missingVariantLeavesMapsEmpty()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("Cannot load color theme")));
        StyleEngine engine(nullptr, fixture("light_only.xml"));
        engine.loadTheme(QStringLiteral("dark"));
        QVERIFY(engine.general.isEmpty());
    }

    void unreadableFileWarns_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("missing") << fixture("no_such_theme.xml");
        QTest::newRow("malformed") << fixture("broken.xml");
    }
    void unreadableFileWarns()
    {
        QFETCH(QString, file);
        const QString warning
            = QLatin1String("Cannot load color theme: \"") + file + QLatin1Char('"');
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        StyleEngine engine(nullptr, file);
        engine.applyApplicationTheme(QStringLiteral("light"));
        QVERIFY(engine.general.isEmpty());
        QVERIFY(engine.sql_tab.isEmpty());

        const QPalette palette = QApplication::palette();
        const QPalette fusion = QApplication::style()->standardPalette();
        QCOMPARE(palette.color(QPalette::Active, QPalette::Window),
                 fusion.color(QPalette::Active, QPalette::Window));
        for (const auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
            QCOMPARE(palette.color(QPalette::Disabled, role), QColor(0x80, 0x80, 0x80));
        const QString css = qApp->property("orvo_sql_css").toString();
        QVERIFY(
            css.startsWith(QStringLiteral("body, pre, .hljs, .hljs-subst { color: #202020; }")));
        QCOMPARE(css.count(QStringLiteral("#202020")), 9);
        QCOMPARE(StyleEngine::uiColor(QStringLiteral("window_clr"), Qt::red), QColor(Qt::red));
    }

    void applySetsPaletteAndProperties()
    {
        StyleEngine engine(nullptr, fixture("two_variants.xml"));
        engine.applyApplicationTheme(QStringLiteral("light"));
        // Fusion, behind the proxy that draws the radio and check indicators.
        const auto* proxy = qobject_cast<const QProxyStyle*>(QApplication::style());
        QVERIFY(proxy);
        QCOMPARE(proxy->baseStyle()->name().toLower(), QStringLiteral("fusion"));
        QVERIFY(qApp->styleSheet().isEmpty());

        const QPalette palette = QApplication::palette();
        const struct
        {
            QPalette::ColorRole role;
            const char* color;
        } expected[] = {
            {QPalette::Window, "#eeeeee"},
            {QPalette::WindowText, "#111111"},
            {QPalette::Base, "#ffffff"},
            {QPalette::AlternateBase, "#fafafa"},
            {QPalette::Text, "#111111"},
            {QPalette::Button, "#dddddd"},
            {QPalette::ButtonText, "#111111"},
            {QPalette::Highlight, "#3366cc"},
            {QPalette::HighlightedText, "#fefefe"},
            {QPalette::Link, "#0000aa"},
            {QPalette::LinkVisited, "#aa00aa"},
            {QPalette::ToolTipBase, "#ffffff"},
            {QPalette::ToolTipText, "#111111"},
            {QPalette::PlaceholderText, "#999999"},
            {QPalette::Light, "#fdfdfd"},
            {QPalette::Midlight, "#dddddd"},
            {QPalette::Mid, "#bbbbbb"},
            {QPalette::Dark, "#bbbbbb"},
            {QPalette::Shadow, "#bbbbbb"},
        };
        for (const auto& e : expected) {
            QCOMPARE(palette.color(QPalette::Active, e.role), QColor::fromString(e.color));
            QCOMPARE(palette.color(QPalette::Inactive, e.role), QColor::fromString(e.color));
        }
        for (const auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
            QCOMPARE(palette.color(QPalette::Disabled, role), QColor::fromString("#999999"));

        QCOMPARE(qApp->property("orvo_color_table_bar_clr").toString(), QStringLiteral("#58b3e3"));
        QCOMPARE(qApp->property("orvo_color_custom_entry").toString(),
                 QStringLiteral("later wins"));
        QCOMPARE(StyleEngine::uiColor(QStringLiteral("table_bar_clr"), Qt::red),
                 QColor::fromString("#58b3e3"));
        QCOMPARE(StyleEngine::uiColor(QStringLiteral("table_bar_clr"), QColor()),
                 QColor::fromString("#58b3e3"));

        QCOMPARE(qApp->property("orvo_sql_css").toString(),
                 QStringLiteral("body, pre, .hljs, .hljs-subst { color: #111111; }"
                                ".hljs-keyword { color: #000080; }"
                                ".hljs-string { color: #008000; }"
                                ".hljs-number { color: #800080; }"
                                ".hljs-literal { color: #800080; }"
                                ".hljs-comment { color: #808000; }"
                                ".hljs-title { color: #008000; }"
                                ".hljs-built_in { color: #000080; }"
                                ".hljs-type { color: #000080; }"));
    }

    void missingTextColourGivesCssDefault()
    {
        StyleEngine engine(nullptr, fixture("two_variants.xml"));
        engine.applyApplicationTheme(QStringLiteral("dark"));
        const QString css = qApp->property("orvo_sql_css").toString();
        QVERIFY(
            css.startsWith(QStringLiteral("body, pre, .hljs, .hljs-subst { color: #202020; }")));
        QVERIFY(css.contains(QStringLiteral(".hljs-keyword { color: #6fa8ff; }")));
    }

    void invalidValueKeepsFusionColour()
    {
        StyleEngine engine(nullptr, fixture("invalid_value.xml"));
        engine.applyApplicationTheme(QStringLiteral("light"));
        const QPalette fusion = QApplication::style()->standardPalette();
        QCOMPARE(QApplication::palette().color(QPalette::Active, QPalette::Window),
                 fusion.color(QPalette::Active, QPalette::Window));
        QCOMPARE(qApp->property("orvo_color_window_clr").toString(),
                 QStringLiteral("not-a-colour"));
        QCOMPARE(StyleEngine::uiColor(QStringLiteral("window_clr"), Qt::blue), QColor(Qt::blue));
        QVERIFY(
            qApp->property("orvo_sql_css")
                .toString()
                .startsWith(QStringLiteral("body, pre, .hljs, .hljs-subst { color: #zzzzzz; }")));
    }

    void uiColorFallbacks()
    {
        QCOMPARE(StyleEngine::uiColor(QStringLiteral("nothing_clr"), Qt::green), QColor(Qt::green));
        QCOMPARE(StyleEngine::uiColor(QStringLiteral("nothing_clr"), QColor()),
                 QApplication::palette().color(QPalette::Text));
    }

    // The shared button style sheet must parse (Qt drops a sheet with a syntax error whole, with
    // only a warning) and paint the button from its palette: the button colour inside a border of
    // the mid colour, whatever the theme.
    void styleActionButton()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("stylesheet")));
        // The sheet's palette() reads the application's palette, as a theme sets it.
        const QPalette before = QApplication::palette();
        const auto restore = qScopeGuard([&before] { QApplication::setPalette(before); });
        QPalette palette = before;
        palette.setColor(QPalette::Button, QColor(0x12, 0x34, 0x56));
        palette.setColor(QPalette::Mid, QColor(0xc8, 0x64, 0x32));
        QApplication::setPalette(palette);
        QPushButton button(QStringLiteral("Go"));
        button.setAutoDefault(true);
        StyleEngine::styleActionButton(&button);
        QVERIFY(!button.autoDefault());
        button.resize(button.sizeHint());
        const QImage image = button.grab().toImage();
        const int middle = image.height() / 2;
        QCOMPARE(image.pixelColor(0, middle), QColor(0xc8, 0x64, 0x32));
        QCOMPARE(image.pixelColor(image.width() - 1, middle), QColor(0xc8, 0x64, 0x32));
        // Inside the border, left of the text (10 px of padding).
        QCOMPARE(image.pixelColor(4, middle), QColor(0x12, 0x34, 0x56));
    }

    // The shipped theme: both variants hold every key the program reads, each a valid colour.
    void shippedThemeLint_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("light") << "light";
        QTest::newRow("dark") << "dark";
    }
    void shippedThemeLint()
    {
        QFETCH(QString, mode);
        StyleEngine engine(nullptr, shippedTheme());
        QCOMPARE(engine.themeFilePath(), shippedTheme());
        engine.loadTheme(mode);
        QCOMPARE(engine.dark, mode == QLatin1String("dark"));

        const QStringList general {"window_clr",
                                   "text_clr",
                                   "base_clr",
                                   "alternate_base_clr",
                                   "button_clr",
                                   "selection_clr",
                                   "selection_text_clr",
                                   "link_txt_clr",
                                   "visited_link_clr",
                                   "muted_text_clr",
                                   "light_clr",
                                   "border_clr",
                                   "syntax_keyword_clr",
                                   "syntax_string_clr",
                                   "syntax_number_clr",
                                   "syntax_comment_clr",
                                   "table_bar_clr",
                                   "editor_gutter_clr",
                                   "editor_gutter_text_clr",
                                   "editor_readonly_clr",
                                   "error_txt_clr",
                                   "plot_background_clr",
                                   "sidebar_clr",
                                   "sidebar_border_clr",
                                   "sidebar_hover_clr",
                                   "sidebar_accent_clr",
                                   "sidebar_text_clr",
                                   "sidebar_disabled_clr"};
        const QList<QPair<const QMap<QString, QString>*, QStringList>> sections {
            {&engine.general, general},
            {&engine.statistics_graph,
             {"select_clr", "update_clr", "insert_clr", "delete_clr", "other_clr"}},
            {&engine.statistics_mini_graph,
             {"connections_clr", "queries_clr", "upload_clr", "download_clr"}},
            {&engine.session_tab,
             {"border_graph_clr", "graph_clr", "mouse_line_graph_clr", "line_graph_cur_clr",
              "queries_txt_clr", "received_txt_clr", "send_txt_clr", "elapsed_txt_clr",
              "rows_txt_clr"}},
            {&engine.sessions_tab,
             {"text_performed_clr", "row_connect_error_clr", "row_compare_noequal_clr"}},
            {&engine.sql_tab,
             {"data_null_txt_clr", "data_txt_clr", "profile_upper_txt_clr", "explain_warning_clr"}},
        };
        for (const auto& [map, keys] : sections) {
            for (const QString& key : keys) {
                QVERIFY2(map->contains(key), qPrintable(mode + QLatin1String(": ") + key));
                QVERIFY2(QColor::fromString(map->value(key)).isValid(),
                         qPrintable(mode + QLatin1String(": ") + key));
            }
            for (auto it = map->cbegin(); it != map->cend(); ++it)
                QVERIFY2(QColor::fromString(it.value()).isValid(), qPrintable(it.key()));
        }
        const int lightness
            = QColor::fromString(engine.general.value(QStringLiteral("window_clr"))).lightness();
        if (engine.dark)
            QVERIFY(lightness < 128);
        else
            QVERIFY(lightness >= 128);
        // Text must stand out from its background in both variants.
        const int text
            = QColor::fromString(engine.general.value(QStringLiteral("text_clr"))).lightness();
        const int base
            = QColor::fromString(engine.general.value(QStringLiteral("base_clr"))).lightness();
        QVERIFY(std::abs(text - base) > 120);
    }

    // In the dark theme a radio button was a base-coloured disc with an outline darker than the
    // window: almost invisible, and an unchecked check box the same. The indicator must now have
    // pixels with 3:1 against the window behind it, in both themes, checked or not.
    void indicatorsStandOut_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("radio");
        QTest::addColumn<bool>("checked");
        for (const char* mode : {"light", "dark"}) {
            for (const bool radio : {true, false}) {
                for (const bool checked : {false, true})
                    QTest::addRow("%s %s %s", mode, radio ? "radio button" : "check box",
                                  checked ? "checked" : "unchecked")
                        << QString::fromLatin1(mode) << radio << checked;
            }
        }
    }

    void indicatorsStandOut()
    {
        QFETCH(QString, mode);
        QFETCH(bool, radio);
        QFETCH(bool, checked);
        StyleEngine engine(nullptr, shippedTheme());
        engine.applyApplicationTheme(mode);
        QWidget window;
        window.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&window);
        QAbstractButton* button = radio ? static_cast<QAbstractButton*>(new QRadioButton(&window))
                                        : static_cast<QAbstractButton*>(new QCheckBox(&window));
        button->setText(QStringLiteral("Option"));
        button->setChecked(checked);
        layout->addWidget(button);
        window.show();
        const QImage image = window.grab().toImage().convertToFormat(QImage::Format_RGB32);

        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QRect indicator = button->style()
                                    ->subElementRect(radio ? QStyle::SE_RadioButtonIndicator
                                                           : QStyle::SE_CheckBoxIndicator,
                                                     &option, button)
                                    .translated(button->mapTo(&window, QPoint(0, 0)));
        QVERIFY(!indicator.isEmpty());
        const QColor behind = window.palette().color(QPalette::Window);
        QCOMPARE(QColor(image.pixel(1, 1)), behind);
        double best = 1.0;
        for (int y = indicator.top(); y <= indicator.bottom(); ++y) {
            for (int x = indicator.left(); x <= indicator.right(); ++x)
                best = std::max(best, contrastRatio(QColor(image.pixel(x, y)), behind));
        }
        QVERIFY2(best >= 3.0,
                 qPrintable(QStringLiteral("%1:1 on %2").arg(best).arg(behind.name())));
    }
};

QTEST_MAIN(tst_StyleEngine)
#include "tst_styleengine.moc"
