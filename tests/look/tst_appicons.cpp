#include "look/appicons.h"

#include <QAction>
#include <QApplication>
#include <QDomDocument>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QSvgRenderer>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

namespace {

// Runs this program as the child of the renderer-release test.
constexpr char kReleaseChild[] = "--release-child";

const QStringList kIconNames {"_table",
                              "chart_pie",
                              "explain",
                              "filter_start",
                              "filter_stop",
                              "fish",
                              "flow",
                              "help",
                              "highlight",
                              "index_analyzer",
                              "mariadb",
                              "monitor_activity",
                              "monitor_cloud",
                              "mysql",
                              "page_copy",
                              "postgresql",
                              "profile",
                              "profiles",
                              "query_green",
                              "query_red",
                              "red_war",
                              "run",
                              "search",
                              "server_off",
                              "server_on",
                              "session",
                              "sessions",
                              "settings",
                              "show_hidden_chars",
                              "sql",
                              "stop",
                              "table_go",
                              "table_play",
                              "table_save",
                              "tag",
                              "undo",
                              "wordwrap",
                              "yellow_war"};

bool isLogo(const QString& name)
{
    return name == QLatin1String("mysql") || name == QLatin1String("mariadb")
        || name == QLatin1String("postgresql");
}

// A palette whose Window lightness decides dark or light, with distinct role colours so that a
// pixel tells which role painted it.
QPalette testPalette(int windowLightness)
{
    QPalette palette;
    palette.setColor(QPalette::All, QPalette::Window, QColor::fromHsl(0, 0, windowLightness));
    palette.setColor(QPalette::All, QPalette::ButtonText, QColor(0x10, 0x20, 0x30));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x70, 0x71, 0x72));
    palette.setColor(QPalette::All, QPalette::HighlightedText, QColor(0xfa, 0xfb, 0xfc));
    palette.setColor(QPalette::All, QPalette::Link, QColor(0x00, 0x55, 0xaa));
    return palette;
}

QImage render(const QIcon& icon, QIcon::Mode mode = QIcon::Normal, QIcon::State state = QIcon::Off,
              const QSize& size = QSize(48, 48))
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    icon.paint(&painter, QRect(QPoint(0, 0), size), Qt::AlignCenter, mode, state);
    painter.end();
    return image;
}

// The colours of the fully covered pixels; antialiased edges blend with transparency only in
// alpha, so every opaque pixel carries the icon's colour exactly.
QSet<QRgb> opaqueColours(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) == 255)
                colours.insert(pixel & 0xffffff);
        }
    return colours;
}

int paintedPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 0;
    return count;
}

} // namespace

class tst_AppIcons : public QObject
{
    Q_OBJECT

private slots:
    void iconSetIsComplete()
    {
        QCOMPARE(kIconNames.size(), 38);
        for (const QString& name : kIconNames) {
            QFile file(QLatin1String(":/images/icons/") + name + QLatin1String(".svg"));
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(name));
            const QString svg = QString::fromUtf8(file.readAll());
            QDomDocument document;
            QVERIFY2(document.setContent(svg), qPrintable(name));
            const QDomElement root = document.documentElement();
            QCOMPARE(root.attribute(QStringLiteral("viewBox")), QStringLiteral("0 0 24 24"));
            if (isLogo(name)) {
                QVERIFY2(svg.startsWith(QLatin1String("<svg ")), qPrintable(name));
                QVERIFY2(!svg.contains(QLatin1String("fill=")), qPrintable(name));
                QCOMPARE(root.elementsByTagName(QStringLiteral("path")).size(), 1);
            } else {
                QCOMPARE(root.attribute(QStringLiteral("stroke")), QStringLiteral("currentColor"));
                QCOMPARE(root.attribute(QStringLiteral("fill")), QStringLiteral("none"));
                QVERIFY2(!svg.contains(QRegularExpression(QStringLiteral("fill=\"(?!none)"))),
                         qPrintable(name));
            }
            QVERIFY2(!AppIcons::icon(name, QString()).isNull(), qPrintable(name));
            QVERIFY2(paintedPixels(render(AppIcons::icon(name, QString(), testPalette(240)))) > 20,
                     qPrintable(name));
        }
        QVERIFY(!QIcon(QStringLiteral(":/images/icon.ico")).isNull());
    }

    // The pictures the windows load by path: each must be compiled in and readable, at the size
    // its user draws it.
    void imagesTheWindowsLoad_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size"); // empty: any size
        QTest::newRow("application icon") << ":/images/icon.ico" << QSize();
        QTest::newRow("logo") << ":/images/vindle.svg" << QSize();
        QTest::newRow("engine kind 2") << ":/images/percona.png" << QSize();
        QTest::newRow("about box") << ":/images/about-background.png" << QSize(1448, 1086);
    }
    void imagesTheWindowsLoad()
    {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        if (path.endsWith(QLatin1String(".svg"))) {
            QSvgRenderer renderer(path);
            QVERIFY2(renderer.isValid(), qPrintable(path));
            return;
        }
        const QImage image(path);
        QVERIFY2(!image.isNull(), qPrintable(path));
        if (!size.isEmpty())
            QCOMPARE(image.size(), size);
    }

    void colourByName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("lightness");
        QTest::addColumn<QColor>("colour");
        const QColor buttonText(0x10, 0x20, 0x30);
        QTest::newRow("run, lightness 127") << "run" << 127 << QColor::fromString("#65d992");
        QTest::newRow("run, lightness 128") << "run" << 128 << QColor::fromString("#168044");
        QTest::newRow("table_play dark") << "table_play" << 20 << QColor::fromString("#65d992");
        QTest::newRow("server_on light") << "server_on" << 230 << QColor::fromString("#168044");
        QTest::newRow("query_green light") << "query_green" << 230 << QColor::fromString("#168044");
        QTest::newRow("stop dark") << "stop" << 20 << QColor::fromString("#ff8585");
        QTest::newRow("stop light") << "stop" << 230 << QColor::fromString("#c7333f");
        QTest::newRow("red_war light") << "red_war" << 230 << QColor::fromString("#c7333f");
        QTest::newRow("query_red dark") << "query_red" << 20 << QColor::fromString("#ff8585");
        QTest::newRow("profile light") << "profile" << 230 << QColor::fromString("#c7333f");
        QTest::newRow("yellow_war dark") << "yellow_war" << 20 << QColor::fromString("#f3ca64");
        QTest::newRow("yellow_war light") << "yellow_war" << 230 << QColor::fromString("#9b6900");
        QTest::newRow("filter_stop link") << "filter_stop" << 230 << QColor(0x00, 0x55, 0xaa);
        QTest::newRow("explain link") << "explain" << 20 << QColor(0x00, 0x55, 0xaa);
        QTest::newRow("server_off disabled text")
            << "server_off" << 230 << QColor(0x70, 0x71, 0x72);
        QTest::newRow("settings button text") << "settings" << 230 << buttonText;
        QTest::newRow("mysql logo fill") << "mysql" << 230 << buttonText;
        QTest::newRow("mariadb logo fill dark") << "mariadb" << 20 << buttonText;
        QTest::newRow("postgresql logo fill") << "postgresql" << 230 << buttonText;
    }
    void colourByName()
    {
        QFETCH(QString, name);
        QFETCH(int, lightness);
        QFETCH(QColor, colour);
        const QIcon icon = AppIcons::icon(name, QString(), testPalette(lightness));
        const QSet<QRgb> colours = opaqueColours(render(icon));
        QCOMPARE(colours, QSet<QRgb> {colour.rgb() & 0xffffff});
    }

    void modeOverridesColour_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("normal") << int(QIcon::Normal) << QColor::fromString("#168044");
        QTest::newRow("active") << int(QIcon::Active) << QColor::fromString("#168044");
        QTest::newRow("disabled") << int(QIcon::Disabled) << QColor(0x70, 0x71, 0x72);
        QTest::newRow("selected") << int(QIcon::Selected) << QColor(0xfa, 0xfb, 0xfc);
    }
    void modeOverridesColour()
    {
        QFETCH(int, mode);
        QFETCH(QColor, colour);
        const QIcon icon = AppIcons::icon(QStringLiteral("run"), QString(), testPalette(230));
        QCOMPARE(opaqueColours(render(icon, QIcon::Mode(mode))),
                 QSet<QRgb> {colour.rgb() & 0xffffff});
    }

    void onStateShowsOnPicture()
    {
        const QIcon icon
            = AppIcons::icon(QStringLiteral("run"), QStringLiteral("stop"), testPalette(230));
        QCOMPARE(opaqueColours(render(icon, QIcon::Normal, QIcon::Off)),
                 QSet<QRgb> {QColor::fromString("#168044").rgb() & 0xffffff});
        QCOMPARE(opaqueColours(render(icon, QIcon::Normal, QIcon::On)),
                 QSet<QRgb> {QColor::fromString("#c7333f").rgb() & 0xffffff});
        const QIcon single = AppIcons::icon(QStringLiteral("run"), QString(), testPalette(230));
        QCOMPARE(opaqueColours(render(single, QIcon::Normal, QIcon::On)),
                 QSet<QRgb> {QColor::fromString("#168044").rgb() & 0xffffff});
    }

    void followsApplicationPalette()
    {
        const QPalette before = QApplication::palette();
        const QIcon icon = AppIcons::icon(QStringLiteral("run"), QString());
        QApplication::setPalette(testPalette(20));
        QCOMPARE(opaqueColours(render(icon)),
                 QSet<QRgb> {QColor::fromString("#65d992").rgb() & 0xffffff});
        QApplication::setPalette(testPalette(230));
        QCOMPARE(opaqueColours(render(icon)),
                 QSet<QRgb> {QColor::fromString("#168044").rgb() & 0xffffff});
        QApplication::setPalette(before);
    }

    void missingNamePaintsNothing()
    {
        const QIcon icon = AppIcons::icon(QStringLiteral("no_such_icon"), QString());
        QVERIFY(icon.isNull());
        QCOMPARE(paintedPixels(render(icon)), 0);
        QWidget page;
        page.setProperty("orvoIcon", QStringLiteral("no_such_icon"));
        QPushButton button;
        button.setProperty("orvoIcon", QStringLiteral("no_such_icon"));
        AppIcons::apply(&button);
        QVERIFY(button.icon().isNull());
    }

    void targetRect_data()
    {
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QRectF>("target");
        QTest::newRow("16x24") << QRect(0, 0, 16, 24) << QRectF(-0.5, 3.5, 16, 16);
        QTest::newRow("15x15") << QRect(0, 0, 15, 15) << QRectF(0, 0, 15, 15);
        QTest::newRow("24x16 offset") << QRect(10, 20, 24, 16) << QRectF(13.5, 19.5, 16, 16);
    }
    void targetRect()
    {
        QFETCH(QRect, rect);
        QFETCH(QRectF, target);
        QCOMPARE(SvgIconEngine::targetRect(rect), target);
    }

    void pixmaps()
    {
        SvgIconEngine engine(QStringLiteral("run"), QString(), testPalette(230));
        const QPixmap plain = engine.pixmap(QSize(16, 16), QIcon::Normal, QIcon::Off);
        QCOMPARE(plain.size(), QSize(16, 16));
        QCOMPARE(plain.devicePixelRatio(), 1.0);
        const QPixmap scaled = engine.scaledPixmap(QSize(16, 16), QIcon::Normal, QIcon::Off, 1.5);
        QCOMPARE(scaled.size(), QSize(24, 24));
        QCOMPARE(scaled.devicePixelRatio(), 1.5);
        QVERIFY(paintedPixels(scaled.toImage()) > 20);

        QWidget widget;
        const QPixmap themed = AppIcons::pixmap(QStringLiteral("help"), &widget, 16);
        QCOMPARE(themed.deviceIndependentSize().toSize(), QSize(16, 16));

        std::unique_ptr<QIconEngine> copy(engine.clone());
        auto* svgCopy = dynamic_cast<SvgIconEngine*>(copy.get());
        QVERIFY(svgCopy);
        QCOMPARE(svgCopy->name, QStringLiteral("run"));
        QVERIFY(svgCopy->palette.has_value());
    }

    void applySetsIconsOfTree()
    {
        QWidget root;
        auto* start = new QToolButton(&root);
        start->setCheckable(true);
        start->setProperty("orvoIcon", QStringLiteral("run|stop|ignored"));
        auto* help = new QLabel(&root);
        help->setProperty("orvoIcon", QStringLiteral("help"));
        auto* action = new QAction(&root);
        action->setProperty("orvoIcon", QStringLiteral("search"));
        auto* plain = new QPushButton(&root);
        plain->setProperty("orvoIcon", QStringLiteral("|stop"));
        auto* tabsA = new QTabWidget(&root);
        auto* tabsB = new QTabWidget(&root);
        auto* sqlPage = new QWidget;
        sqlPage->setProperty("orvoIcon", QStringLiteral("sql"));
        tabsA->addTab(new QWidget, QStringLiteral("other"));
        tabsA->addTab(sqlPage, QStringLiteral("sql"));
        auto* flowPage = new QWidget;
        flowPage->setProperty("orvoIcon", QStringLiteral("flow"));
        tabsB->addTab(flowPage, QStringLiteral("flow"));
        root.setProperty("orvoIcon", QStringLiteral("session"));

        AppIcons::apply(&root);

        QVERIFY(!start->icon().isNull());
        QApplication::setPalette(testPalette(230));
        QCOMPARE(opaqueColours(render(start->icon(), QIcon::Normal, QIcon::On)),
                 QSet<QRgb> {QColor::fromString("#c7333f").rgb() & 0xffffff});
        QCOMPARE(opaqueColours(render(start->icon(), QIcon::Disabled, QIcon::Off)),
                 QSet<QRgb> {QColor(0x70, 0x71, 0x72).rgb() & 0xffffff});
        QCOMPARE(help->pixmap().deviceIndependentSize().toSize(), QSize(16, 16));
        QVERIFY(!action->icon().isNull());
        QVERIFY(plain->icon().isNull());
        QVERIFY(tabsA->tabIcon(0).isNull());
        QVERIFY(!tabsA->tabIcon(1).isNull());
        QVERIFY(!tabsB->tabIcon(0).isNull());
    }

    // Each renderer is parsed once per name and colour; past 128 the least recently used goes.
    void rendererCacheEvictsLeastRecentlyUsed()
    {
        const auto paintIn = [](const QString& name, const QColor& colour) {
            QPalette palette = testPalette(230);
            palette.setColor(QPalette::All, QPalette::ButtonText, colour);
            render(AppIcons::icon(name, QString(), palette), QIcon::Normal, QIcon::Off,
                   QSize(8, 8));
        };
        const QColor first(1, 2, 3);
        paintIn(QStringLiteral("settings"), first);
        const int afterFirst = SvgIconEngine::renderersBuilt();
        paintIn(QStringLiteral("settings"), first);
        QCOMPARE(SvgIconEngine::renderersBuilt(), afterFirst);
        // A palette colour with alpha shares the renderer of its opaque form.
        paintIn(QStringLiteral("settings"), QColor(1, 2, 3, 100));
        QCOMPARE(SvgIconEngine::renderersBuilt(), afterFirst);

        for (int i = 0; i < 128; ++i)
            paintIn(QStringLiteral("settings"), QColor(10, 20, i));
        QCOMPARE(SvgIconEngine::cachedRenderers(), 128);
        QCOMPARE(SvgIconEngine::renderersBuilt(), afterFirst + 128);
        paintIn(QStringLiteral("settings"), first);
        QCOMPARE(SvgIconEngine::renderersBuilt(), afterFirst + 129);
        QCOMPARE(SvgIconEngine::cachedRenderers(), 128);
    }

    // Renderers are QObjects: left to static destruction they would outlive the application
    // object they belong to. A child process paints under two application objects in turn.
    void renderersGoWithTheApplicationObject()
    {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QLatin1String(kReleaseChild)});
        QVERIFY(child.waitForFinished(60000));
        QVERIFY2(child.exitStatus() == QProcess::NormalExit, child.readAllStandardError().data());
        QCOMPARE(child.exitCode(), 0);
    }
};

// The child of renderersGoWithTheApplicationObject: 0 when the cache was empty after each
// application object ended and filled again under the next.
int releaseChild(int argc, char** argv)
{
    for (int round = 0; round < 2; ++round) {
        if (SvgIconEngine::cachedRenderers() != 0)
            return 10 + round;
        QApplication app(argc, argv);
        render(AppIcons::icon(QStringLiteral("run"), QString()));
        if (SvgIconEngine::cachedRenderers() != 1)
            return 20 + round;
    }
    return SvgIconEngine::cachedRenderers() == 0 ? 0 : 30;
}

int main(int argc, char** argv)
{
    if (argc > 1 && qstrcmp(argv[1], kReleaseChild) == 0)
        return releaseChild(argc, argv);
    QApplication app(argc, argv);
    tst_AppIcons test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_appicons.moc"
