#include "settings/languageengine.h"
#include "settings/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

QByteArray languageFile(const QByteArray& compatible, const QByteArray& body,
                        const QByteArray& display = "Test")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<general>\n<version><language>" + display
        + "</language><compatible>" + compatible + "</compatible></version>\n" + body
        + "\n</general>\n";
}

} // namespace

class tst_LanguageEngine : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir data_;

    // A fresh languages folder holding the given files (name -> contents).
    static std::unique_ptr<QTemporaryDir> folder(const QMap<QString, QByteArray>& files)
    {
        auto dir = std::make_unique<QTemporaryDir>();
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            QFile f(dir->filePath(it.key()));
            if (f.open(QIODevice::WriteOnly))
                f.write(it.value());
        }
        return dir;
    }

private slots:
    void initTestCase() { qputenv("ORVO_PROFILE_DATA_DIR", QFile::encodeName(data_.path())); }

    void compatibilityAndFallback_data()
    {
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<QString>("loaded");
        QTest::addColumn<bool>("settingChanged");
        QTest::newRow("exact") << "english"
                               << "english" << false;
        QTest::newRow("older file falls back") << "old"
                                               << "english" << true;
        QTest::newRow("three-part version is not compatible") << "full"
                                                              << "english" << true;
        QTest::newRow("base names are case-sensitive") << "English"
                                                       << "english" << true;
        QTest::newRow("second listed") << "zulu"
                                       << "zulu" << false;
    }

    void compatibilityAndFallback()
    {
        QFETCH(QString, wanted);
        QFETCH(QString, loaded);
        QFETCH(bool, settingChanged);
        auto dir
            = folder({{"english.lng", languageFile("6.1", "<errors><a_str>A</a_str></errors>")},
                      {"old.lng", languageFile("5.9", "")},
                      {"full.lng", languageFile("6.1.0", "")},
                      {"Zulu.LNG", QByteArray()},
                      {"zulu.lng", languageFile("6.1", "", "Zulu")}});
        Settings settings;
        settings.language = wanted;
        languageEngine le(&settings, nullptr, dir->path());
        QCOMPARE(le.languages.size(), 2);
        QCOMPARE(le.languages.at(0), (QStringList {"english.lng", "english", "Test"}));
        QCOMPARE(le.languages.at(1).at(2), QStringLiteral("Zulu"));
        QSignalSpy changed(&settings, &Settings::changeLanguage);
        QVERIFY(le.loadLanguage(wanted));
        QCOMPARE(le.currentLanguage, loaded);
        QCOMPARE(settings.language, loaded);
        QCOMPARE(changed.size(), settingChanged ? 1 : 0);
    }

    void noCompatibleFile()
    {
        auto dir = folder({{"old.lng", languageFile("5.9", "")}});
        Settings settings;
        languageEngine le(&settings, nullptr, dir->path());
        QVERIFY(!le.loadLanguage(QStringLiteral("old")));
        QCOMPARE(le.errorTexts.value(QStringLiteral("error_str")), QStringLiteral("Error"));
        QCOMPARE(le.errorTexts.value(QStringLiteral("lang_error")),
                 QStringLiteral("The language file is not compatible with this version of the "
                                "program"));
    }

    void groupsAndLookups()
    {
        auto dir = folder(
            {{"english.lng",
              languageFile(
                  "6.1",
                  "<session_view><k_str>session</k_str><shared>s</shared></session_view>"
                  "<other><inner>x</inner><flow_view><f_str>flow</f_str></flow_view></other>"
                  "<twin_view><shared>twin</shared></twin_view>"
                  "<connections_view><p_str>P</p_str></connections_view>")}});
        Settings settings;
        languageEngine le(&settings, nullptr, dir->path());
        QVERIFY(le.loadLanguage(QStringLiteral("english")));
        QCOMPARE(le.session(QStringLiteral("k_str")), QStringLiteral("session"));
        QCOMPARE(le.session(QStringLiteral("shared")), QStringLiteral("twin")); // read last wins
        QCOMPARE(le.flow(QStringLiteral("f_str")),
                 QStringLiteral("flow")); // nested in an unknown element
        QCOMPARE(le.profiles(QStringLiteral("p_str")), QStringLiteral("P"));
        QCOMPARE(le.session(QStringLiteral("inner")), QStringLiteral("no_translate"));
        QCOMPARE(le.sql(QStringLiteral("anything")), QStringLiteral("no_translate"));
        QCOMPARE(languageEngine::text(le.errorTexts, QStringLiteral("error_str")),
                 QStringLiteral("no_translate"));
    }

    void malformedFiles_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        const QByteArray head = "<?xml version=\"1.0\"?>\n<general><version><language>T</language>"
                                "<compatible>6.1</compatible></version>";
        QTest::newRow("truncated inside a group") << head + "<flow_view><a_str>A</a_str><b_str>B"
                                                  << "A"
                                                  << "no_translate";
        QTest::newRow("key with a child element")
            << head + "<flow_view><a_str>A</a_str><b_str><x/></b_str></flow_view></general>"
            << "A"
            << "no_translate";
        QTest::newRow("comment before the root") << QByteArray(
            "<?xml version=\"1.0\"?><!-- c --><general><version><language>T</language>"
            "<compatible>6.1</compatible></version><flow_view><a_str>A</a_str></flow_view></"
            "general>") << "no_translate"
                                                 << "no_translate";
        QTest::newRow("other root") << QByteArray(
            "<texts><version><compatible>6.1</compatible></version><flow_view><a_str>A</a_str>"
            "</flow_view></texts>") << "no_translate"
                                    << "no_translate";
        QTest::newRow("no declaration") << QByteArray(
            "<general><version><compatible>6.1</compatible></version><flow_view><a_str>A</a_str>"
            "<b_str>B</b_str></flow_view></general>")
                                        << "A"
                                        << "B";
    }

    void malformedFiles()
    {
        QFETCH(QByteArray, file);
        auto dir = folder({{"english.lng", file}});
        Settings settings;
        languageEngine le(&settings, nullptr, dir->path());
        QVERIFY(le.loadLanguage(QStringLiteral("english")));
        QTEST(le.flow(QStringLiteral("a_str")), "first");
        QTEST(le.flow(QStringLiteral("b_str")), "second");
    }

    void translatorPerContext()
    {
        auto dir = folder({{"english.lng",
                            languageFile("6.1",
                                         "<query_tools><t source=\"Run\">Ausführen</t>"
                                         "<t>no source</t><t source=\"Empty\"></t>"
                                         "</query_tools>")},
                           {"plain.lng", languageFile("6.1", "<flow_view><a>b</a></flow_view>")}});
        Settings settings;
        languageEngine le(&settings, nullptr, dir->path());
        QVERIFY(le.loadLanguage(QStringLiteral("english")));
        QCOMPARE(QCoreApplication::translate("SqlWidget", "Run"), QStringLiteral("Ausführen"));
        QCOMPARE(QCoreApplication::translate("PlotterMoved", "Run"), QStringLiteral("Ausführen"));
        QCOMPARE(QCoreApplication::translate("SessionWidget", "Run"), QStringLiteral("Run"));
        QCOMPARE(QCoreApplication::translate("SqlWidget", "Empty"), QStringLiteral("Empty"));
        QCOMPARE(QCoreApplication::translate("SqlWidget", "no source"),
                 QStringLiteral("no source"));

        // A language without query_tools leaves the translator uninstalled.
        QVERIFY(le.loadLanguage(QStringLiteral("plain")));
        QCOMPARE(QCoreApplication::translate("SqlWidget", "Run"), QStringLiteral("Run"));
    }

    void switchingAtRunTime()
    {
        auto dir = folder(
            {{"alpha.lng", languageFile("6.1", "<flow_view><a_str>alpha</a_str></flow_view>")},
             {"beta.lng", languageFile("6.1", "<flow_view><a_str>beta</a_str></flow_view>")}});
        Settings settings;
        settings.language = QStringLiteral("alpha");
        languageEngine le(&settings, nullptr, dir->path());
        QVERIFY(le.loadLanguage(settings.language));
        connect(&settings, &Settings::changeLanguage, &le, &languageEngine::changeLanguage);
        QSignalSpy changed(&le, &languageEngine::languageChange);

        settings.language = QStringLiteral("beta");
        emit settings.changeLanguage(QStringLiteral("beta"));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(le.flow(QStringLiteral("a_str")), QStringLiteral("beta"));
        QCOMPARE(le.currentLanguage, QStringLiteral("beta"));

        // A name that is not listed falls back, and the engine records what it really loaded.
        emit settings.changeLanguage(QStringLiteral("gamma"));
        QCOMPARE(le.currentLanguage, QStringLiteral("alpha"));
        QCOMPARE(settings.language, QStringLiteral("alpha"));
        QCOMPARE(le.flow(QStringLiteral("a_str")), QStringLiteral("alpha"));
        QVERIFY(changed.size() >= 2);
    }

    // Every key the code looks up must be in the shipped English file, in a group of its table.
    void shippedFileHoldsEveryKeyTheCodeUses()
    {
        const QString source = QStringLiteral(TESSIVO_SOURCE_DIR);
        QFile shipped(source + QStringLiteral("/dist/languages/english.lng"));
        QVERIFY(shipped.open(QIODevice::ReadOnly));
        QMap<QString, QSet<QString>> keysByGroup;
        QXmlStreamReader xml(&shipped);
        QStringList path;
        while (!xml.atEnd()) {
            const auto token = xml.readNext();
            if (token == QXmlStreamReader::StartElement) {
                if (path.size() == 2)
                    keysByGroup[path.at(1)].insert(xml.name().toString());
                path.append(xml.name().toString());
            } else if (token == QXmlStreamReader::EndElement) {
                path.removeLast();
            }
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));

        const QMap<QString, QStringList> groupsOf
            = {{"toolbarTexts", {"toolbar"}},
               {"settingsTexts", {"settings_view"}},
               {"aboutTexts", {"about_view"}},
               {"statisticsTexts", {"statistics_view"}},
               {"statistics", {"statistics_view"}},
               {"sessionsTexts", {"sessions_view"}},
               {"sessions", {"sessions_view"}},
               {"archiveTexts", {"archive_view"}},
               {"flowTexts", {"flow_view"}},
               {"flow", {"flow_view"}},
               {"sessionTexts", {"session_view", "twin_view", "data_view"}},
               {"session", {"session_view", "twin_view", "data_view"}},
               {"updateTexts", {"update_view"}},
               {"sqlTexts", {"sql_view"}},
               {"sql", {"sql_view"}},
               {"errorTexts", {"errors"}},
               {"connectionsTexts", {"connections_view"}},
               {"profiles", {"connections_view"}},
               {"compareTexts", {"compare_view"}},
               {"exportTexts", {"export_view"}}};
        // _le->flow(QStringLiteral("key")) and languageEngine::text(_le->errorTexts,
        // QStringLiteral("key"))
        const QRegularExpression accessor(QStringLiteral(
            R"re(->\s*(statistics|sql|flow|session|profiles|sessions)\(\s*(?:QStringLiteral\(\s*)?"(\w+)")re"));
        const QRegularExpression table(QStringLiteral(
            R"re((\w+Texts)\s*(?:,|\.value\(|\[)\s*(?:QStringLiteral\(\s*)?"(\w+)")re"));

        // The patterns must see both ways of looking a key up.
        QVERIFY(accessor.match(QStringLiteral("MainWindow::_le->flow(QStringLiteral(\"a_str\"))"))
                    .hasMatch());
        QVERIFY(table
                    .match(QStringLiteral(
                        "languageEngine::text(_le->errorTexts, QStringLiteral(\"b_str\"))"))
                    .hasMatch());

        QStringList missing;
        QDirIterator it(source + QStringLiteral("/src"),
                        {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(f.readAll());
            for (const auto& re : {accessor, table}) {
                auto matches = re.globalMatch(text);
                while (matches.hasNext()) {
                    const auto m = matches.next();
                    const QStringList groups = groupsOf.value(m.captured(1));
                    if (groups.isEmpty())
                        continue;
                    const QString key = m.captured(2);
                    if (std::none_of(groups.cbegin(), groups.cend(), [&](const QString& g) {
                            return keysByGroup.value(g).contains(key);
                        }))
                        missing.append(QFileInfo(f.fileName()).fileName() + QLatin1String(": ")
                                       + groups.first() + QLatin1Char('/') + key);
                }
            }
        }
        missing.removeDuplicates();
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(tst_LanguageEngine)
#include "tst_languageengine.moc"
