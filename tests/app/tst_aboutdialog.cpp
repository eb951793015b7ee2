#include "app/aboutdialog.h"
#include "app/titlebar.h"
#include "look/contrast.h"
#include "look/styleengine.h"
#include "settings/languageengine.h"
#include "settings/settings.h"
#include "settings/version.h"
#include "support/modaldriver.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

// The about box: its texts from the language file, the emphasised headings, the fixed size that
// gives up picture height before growing, and the update button.
class tst_AboutDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dataDir;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<languageEngine> le;

    std::unique_ptr<AboutDialog> make(const QString& disclaimer = QStringLiteral("Note: short"))
    {
        return std::make_unique<AboutDialog>(le.get(), QStringLiteral("About it"),
                                             QStringLiteral("Version"),
                                             QStringLiteral("License: Free & open"), disclaimer);
    }

private slots:
    void initTestCase()
    {
        dataDir = std::make_unique<QTemporaryDir>();
        QVERIFY(dataDir->isValid());
        qputenv("ORVO_PROFILE_DATA_DIR", QFile::encodeName(dataDir->path()));
        settings = std::make_unique<Settings>();
        le = std::make_unique<languageEngine>(settings.get());
        QVERIFY(le->loadLanguage(QStringLiteral("english")));
    }

    void emphasizeHeading_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("boldHeading");
        QTest::addColumn<QString>("html");
        QTest::newRow("disclaimer") << "Note: read  " << true << "<b>Note:</b> read";
        QTest::newRow("licence") << "License: GPL" << false << "License: <b>GPL</b>";
        QTest::newRow("no colon") << "plain text" << true << "plain text";
        QTest::newRow("empty") << "" << false << "";
        QTest::newRow("markup escaped")
            << "A<b>&: <i>x</i>" << true << "<b>A&lt;b&gt;&amp;:</b> &lt;i&gt;x&lt;/i&gt;";
        QTest::newRow("full-width colon")
            << QString::fromUtf8("許可\xEF\xBC\x9A"
                                 "GPL")
            << false << QString::fromUtf8("許可\xEF\xBC\x9A <b>GPL</b>");
        QTest::newRow("ascii colon wins") << QString::fromUtf8("a\xEF\xBC\x9A"
                                                               "b: c")
                                          << true
                                          << QString::fromUtf8("<b>a\xEF\xBC\x9A"
                                                               "b:</b> c");
        QTest::newRow("colon at the end") << "Heading:" << false << "Heading: <b></b>";
    }
    void emphasizeHeading()
    {
        QFETCH(QString, text);
        QFETCH(bool, boldHeading);
        QFETCH(QString, html);
        QCOMPARE(::emphasizeHeading(text, boldHeading), html);
    }

    void textsComeFromTheLanguageFile()
    {
        const auto dialog = make();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("About it"));
        QCOMPARE(dialog->findChild<QPushButton*>(QStringLiteral("btnClose"))->text(),
                 languageEngine::text(le->aboutTexts, QStringLiteral("close_btn")));
        QCOMPARE(dialog->findChild<QPushButton*>(QStringLiteral("btnUpdate"))->text(),
                 languageEngine::text(le->aboutTexts, QStringLiteral("update_btn")));
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("version"))->text(),
                 QStringLiteral("Version <b>") + QLatin1String(kProgramVersion)
                     + QStringLiteral("</b>"));
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("buildInfo"))->text(),
                 QStringLiteral("Build: Qt %1.%2").arg(QT_VERSION_MAJOR).arg(QT_VERSION_MINOR));
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("label_2"))->text(),
                 QStringLiteral("License: <b>Free &amp; open</b>"));
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("lbl_disclamer"))->text(),
                 QStringLiteral("<b>Note:</b> short"));
        for (const QString& key : {QStringLiteral("about_title"), QStringLiteral("version_str"),
                                   QStringLiteral("license_str"), QStringLiteral("disclaimer_str"),
                                   QStringLiteral("license_usage_str")})
            QVERIFY2(languageEngine::text(le->aboutTexts, key) != QLatin1String("no_translate"),
                     qPrintable(key));
        QVERIFY(!(dialog->windowFlags() & Qt::WindowContextHelpButtonHint));
    }

    void sizeGivesUpPictureHeightFirst()
    {
        const auto small = make();
        QCOMPARE(small->size(), QSize(705, 480));
        QCOMPARE(small->findChild<QWidget*>(QStringLiteral("hero"))->height(), 258);

        // A long disclaimer takes picture height down to 180 before the dialog grows.
        const auto medium
            = make(QStringLiteral("Note: ")
                   + QString(1100, QLatin1Char('x'))
                         .replace(QStringLiteral("xxxxxxxx"), QStringLiteral("xxxxxxx ")));
        QVERIFY2(medium->findChild<QWidget*>(QStringLiteral("hero"))->height() < 258,
                 qPrintable(QString::number(
                     medium->findChild<QWidget*>(QStringLiteral("hero"))->height())));
        QVERIFY(medium->findChild<QWidget*>(QStringLiteral("hero"))->height() > 180);
        QCOMPARE(medium->size(), QSize(705, 480));

        const auto large
            = make(QStringLiteral("Note: ")
                   + QString(6000, QLatin1Char('x'))
                         .replace(QStringLiteral("xxxxxxxx"), QStringLiteral("xxxxxxx ")));
        QCOMPARE(large->findChild<QWidget*>(QStringLiteral("hero"))->height(), 180);
        QVERIFY(large->height() > 480);
        QCOMPARE(large->minimumSize(), large->maximumSize());
    }

    void updateButtonSignalsAndStaysOpen()
    {
        const auto dialog = make();
        dialog->show();
        QSignalSpy clicked(dialog.get(), &AboutDialog::clickUpdate);
        dialog->findChild<QPushButton*>(QStringLiteral("btnUpdate"))->click();
        dialog->findChild<QPushButton*>(QStringLiteral("btnUpdate"))->click();
        QCOMPARE(clicked.count(), 2);
        QVERIFY(dialog->isVisible());
        dialog->findChild<QPushButton*>(QStringLiteral("btnClose"))->click();
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
    }

    void titleBarCallIsNotAvailableHere()
    {
        QVERIFY(!TitleBar::available());
        QWidget window;
        QVERIFY(!TitleBar::apply(&window, true, 0, 0));
        QCOMPARE(TitleBar::colorRef(qRgb(0x12, 0x34, 0x56)), 0x563412u);
    }

    void paintsTheBackgroundOverTheWholeDialog()
    {
        const auto dialog = make();
        dialog->show();
        const QImage image = dialog->grab().toImage();
        // The picture covers the corners too, where the form has no widget of its own.
        const QColor corner = image.pixelColor(2, 2);
        const QColor plain = dialog->palette().color(QPalette::Window);
        QVERIFY2(corner != plain, qPrintable(corner.name()));
    }

    // Version, build and licence lines were drawn dark on the dark picture. Each text is found
    // by rendering the dialog with and without it; the text colour (the glyph pixels that stand
    // out most) must have 4.5:1 against the median of what is behind the glyphs.
    void textsAreReadableOnThePicture_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("label");
        for (const char* theme : {"light", "dark"}) {
            for (const char* label :
                 {"version", "buildInfo", "label_2", "licenseUsage", "label_5", "lbl_disclamer"})
                QTest::addRow("%s, %s", theme, label)
                    << QString::fromLatin1(theme) << QString::fromLatin1(label);
        }
    }

    void textsAreReadableOnThePicture()
    {
        QFETCH(QString, theme);
        QFETCH(QString, label);
        StyleEngine engine;
        engine.applyApplicationTheme(theme);
        QCOMPARE(engine.dark, theme == QLatin1String("dark"));
        const auto dialog = make();
        dialog->show();
        auto* text = dialog->findChild<QLabel*>(label);
        QVERIFY(text);
        const QImage shown = dialog->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QString saved = text->text();
        text->setFixedSize(text->size());
        text->setText(QString());
        const QImage bare = dialog->grab().toImage().convertToFormat(QImage::Format_RGB32);
        text->setText(saved);
        QCOMPARE(shown.size(), bare.size());

        const QRect area(text->mapTo(dialog.get(), QPoint(0, 0)), text->size());
        QList<QPoint> glyphs;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                if (shown.pixel(x, y) != bare.pixel(x, y))
                    glyphs.append(QPoint(x, y));
            }
        }
        QVERIFY2(glyphs.size() > 20, qPrintable(QString::number(glyphs.size())));

        // What is behind the text: the median of each channel under the glyphs.
        const auto median = [&](int (*channel)(QRgb)) {
            QList<int> values;
            for (const QPoint& p : std::as_const(glyphs))
                values.append(channel(bare.pixel(p)));
            std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
            return values.at(values.size() / 2);
        };
        const QColor behind(median(qRed), median(qGreen), median(qBlue));
        QList<double> contrasts;
        for (const QPoint& p : std::as_const(glyphs))
            contrasts.append(contrastRatio(QColor(shown.pixel(p)), behind));
        std::sort(contrasts.begin(), contrasts.end());
        // Antialiased edges blend into the background: the text colour is that of the glyphs'
        // cores, the pixels that stand out most; the 95th percentile keeps a stray pixel out.
        const double textContrast = contrasts.at(contrasts.size() * 95 / 100);
        QVERIFY2(textContrast >= 4.5,
                 qPrintable(QStringLiteral("%1 on %2: %3:1")
                                .arg(label, behind.name())
                                .arg(textContrast, 0, 'f', 2)));
    }
};

QTEST_MAIN(tst_AboutDialog)
#include "tst_aboutdialog.moc"
