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

// One text in every group the program reads, under a key no test looks up: a file without
// them is refused.
QByteArray everyGroup()
{
    QByteArray groups;
    for (const char* group :
         {"toolbar", "settings_view", "about_view", "statistics_view", "sessions_view",
          "archive_view", "flow_view", "session_view", "update_view", "sql_view", "errors",
          "connections_view", "compare_view", "export_view"})
        groups += QByteArray("<") + group + "><filler>f</filler></" + group + ">";
    return groups;
}

QByteArray languageFile(const QByteArray& compatible, const QByteArray& body,
                        const QByteArray& display = "Test")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<general>\n<version><language>" + display
        + "</language><compatible>" + compatible + "</compatible></version>\n" + everyGroup() + body
        + "\n</general>\n";
}

QByteArray shippedFile()
{
    QFile shipped(QStringLiteral(TESSIVO_SOURCE_DIR)
                  + QStringLiteral("/dist/languages/english.lng"));
    return shipped.open(QIODevice::ReadOnly) ? shipped.readAll() : QByteArray();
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

    // Two languages whose flow text is their own name.
    static std::unique_ptr<QTemporaryDir> alphaAndBeta()
    {
        return folder(
            {{"alpha.lng", languageFile("6.1", "<flow_view><a_str>alpha</a_str></flow_view>")},
             {"beta.lng", languageFile("6.1", "<flow_view><a_str>beta</a_str></flow_view>")}});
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

    // A language file cut after its header started the program with "no_translate" on every
    // view. A file that is not well-formed to its end, or holds no text the program reads, is
    // refused like a missing one: left out of the list, with the reason.
    void fileWithoutTheTextsIsRefused_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("reason");
        const QByteArray head = "<?xml version=\"1.0\"?>\n<general><version><language>T</language>"
                                "<compatible>6.1</compatible></version>";
        QTest::newRow("shipped file cut after its header")
            << shippedFile().left(400) << "english.lng is cut short or malformed";
        QTest::newRow("shipped file cut before its last tag")
            << shippedFile().chopped(12) << "english.lng is cut short or malformed";
        QTest::newRow("truncated inside a group")
            << head + everyGroup() + "<flow_view><a_str>A</a_str><b_str>B"
            << "english.lng is cut short or malformed";
        QTest::newRow("key with a child element") << head + everyGroup()
                + "<flow_view><a_str>A</a_str><b_str><x/></b_str></flow_view></general>"
                                                  << "english.lng is cut short or malformed";
        QTest::newRow("content after the root") << head + everyGroup() + "</general><general/>"
                                                << "english.lng is cut short or malformed";
        QTest::newRow("header only") << head + "</general>"
                                     << "english.lng holds none of the texts";
        QTest::newRow("only empty groups") << head
                + "<errors/><flow_view></flow_view><query_tools><t>no source</t>"
                  "</query_tools></general>"
                                           << "english.lng holds none of the texts";
        QTest::newRow("comment before the root")
            << "<?xml version=\"1.0\"?><!-- c -->" + head.mid(21) + everyGroup() + "</general>"
            << "english.lng does not begin with its root element";
        QTest::newRow("other root") << QByteArray("<texts><version><compatible>6.1</compatible>"
                                                  "</version>")
                + everyGroup() + "</texts>"
                                    << "english.lng does not begin with its root element";
    }

    void fileWithoutTheTextsIsRefused()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, reason);
        QVERIFY(!file.isEmpty());
        auto dir = folder({{"english.lng", file}});
        Settings settings;
        languageEngine le(&settings, nullptr, dir->path());
        QCOMPARE(le.languages.size(), 0);
        QVERIFY(!le.loadLanguage(QStringLiteral("english")));
        QVERIFY2(le.noLanguageReason().contains(reason), qPrintable(le.noLanguageReason()));
        // Nothing of the file reached a table.
        QCOMPARE(le.flow(QStringLiteral("a_str")), QStringLiteral("no_translate"));
        QCOMPARE(le.errorTexts.value(QStringLiteral("error_str")), QStringLiteral("Error"));
    }

    // Whole files load: the shipped one, one without an XML declaration, one whose session
    // texts come from another group, and an unfinished translation of a single group.
    void completeFilesLoad_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("flowKey");
        QTest::addColumn<QString>("flowText");
        QTest::newRow("shipped") << shippedFile() << "num_col"
                                 << "#";
        QTest::newRow("no declaration")
            << "<general><version><compatible>6.1</compatible></version>" + everyGroup()
                + "<flow_view><a_str>A</a_str></flow_view></general>"
            << "a_str"
            << "A";
        QByteArray shared = everyGroup();
        shared.replace("<session_view><filler>f</filler></session_view>",
                       "<data_view><d>d</d></data_view>");
        QTest::newRow("session texts from another group") << languageFile("6.1", "").replace(
            everyGroup(), shared + "<flow_view><b>B</b></flow_view>")
                                                          << "b"
                                                          << "B";
        QTest::newRow("unfinished translation")
            << QByteArray("<general><version><compatible>6.1</compatible></version>"
                          "<flow_view><c>C</c></flow_view></general>")
            << "c"
            << "C";
        QTest::newRow("query tools alone")
            << QByteArray("<general><version><compatible>6.1</compatible></version>"
                          "<query_tools><t source=\"Run\">Los</t></query_tools></general>")
            << "c"
            << "no_translate";
    }

    void completeFilesLoad()
    {
        QFETCH(QByteArray, file);
        auto dir = folder({{"english.lng", file}});
        Settings settings;
        languageEngine le(&settings, nullptr, dir->path());
        QCOMPARE(le.languages.size(), 1);
        QVERIFY(le.loadLanguage(QStringLiteral("english")));
        QCOMPARE(le.noLanguageReason(), QString());
        QFETCH(QString, flowKey);
        QTEST(le.flow(flowKey), "flowText");
    }

    // Every listed language file was parsed twice: once to list it, again at every load. It is
    // read once, when the list is built; a load or a switch reads no file, so a file cut or
    // removed afterwards still loads whole, as it was listed.
    void filesAreReadOnceWhenListed()
    {
        auto dir = alphaAndBeta();
        Settings settings;
        settings.language = QStringLiteral("alpha");
        languageEngine le(&settings, nullptr, dir->path());
        QCOMPARE(le.languages.size(), 2);

        QFile beta(dir->filePath(QStringLiteral("beta.lng")));
        QVERIFY(beta.resize(120));
        QVERIFY(QFile::remove(dir->filePath(QStringLiteral("alpha.lng"))));
        QVERIFY(le.loadLanguage(QStringLiteral("alpha")));
        QCOMPARE(le.flow(QStringLiteral("a_str")), QStringLiteral("alpha"));
        QVERIFY(le.loadLanguage(QStringLiteral("beta")));
        QCOMPARE(le.currentLanguage, QStringLiteral("beta"));
        QCOMPARE(settings.language, QStringLiteral("beta"));
        QCOMPARE(le.flow(QStringLiteral("a_str")), QStringLiteral("beta"));
        QCOMPARE(le.languages.size(), 2);
    }

    // A well-formed file with only a few texts started with "no_translate" on nearly every label
    // and said nothing. It still loads, and stderr names each text that the other language files
    // hold and it lacks, by group and key.
    void missingTextsAreNamed_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("missing");
        const QByteArray flow = "<flow_view><a_str>A</a_str><b_str>B</b_str></flow_view>";
        const QByteArray session = "<session_view><t_str>T</t_str></session_view>";
        const QByteArray errors = "<errors><e_str>E</e_str></errors>";
        QTest::newRow("whole") << flow + session + errors << QStringList();
        QTest::newRow("one key missing") << "<flow_view><b_str>B</b_str></flow_view>" + session
                + errors << QStringList {"flow_view/a_str"};
        QTest::newRow("a group missing") << flow + session << QStringList {"errors/e_str"};
        QTest::newRow("only one text")
            << QByteArray("<flow_view><b_str>B</b_str></flow_view>")
            << QStringList {"flow_view/a_str", "session_view/t_str", "errors/e_str"};
        QTest::newRow("session texts from the twin group")
            << flow + "<twin_view><t_str>T</t_str></twin_view>" + errors << QStringList();
    }

    void missingTextsAreNamed()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, missing);
        const QByteArray whole = "<flow_view><a_str>A</a_str><b_str>B</b_str></flow_view>"
                                 "<errors><e_str>E</e_str></errors>"
                                 "<session_view><t_str>T</t_str></session_view>";
        auto dir = folder({{"english.lng", languageFile("6.1", whole)},
                           {"partial.lng", languageFile("6.1", body)}});
        Settings settings;
        languageEngine le(&settings, nullptr, dir->path());
        QCOMPARE(le.languages.size(), 2);
        if (!missing.isEmpty())
            QTest::ignoreMessage(
                QtInfoMsg,
                qPrintable(QStringLiteral("Language file %1 lacks %2 texts that the other language "
                                          "files hold: %3")
                               .arg(QDir::toNativeSeparators(dir->filePath("partial.lng")))
                               .arg(missing.size())
                               .arg(missing.join(QStringLiteral(", ")))));
        QVERIFY(le.loadLanguage(QStringLiteral("partial")));
        QCOMPARE(le.currentLanguage, QStringLiteral("partial"));
        QCOMPARE(le.flow(QStringLiteral("b_str")), QStringLiteral("B"));
        if (missing.contains(QLatin1String("flow_view/a_str")))
            QCOMPARE(le.flow(QStringLiteral("a_str")), QStringLiteral("no_translate"));
    }

    // "Language=" naming a file that holds only some texts started with another language and
    // no line on stderr: a file cut short (or for another version, or of no text) is left out of
    // the list, and the fallback to the first listed language was silent. stderr names the
    // language asked for, why it is not used and which one is.
    void unusedLanguageIsNamed_data()
    {
        QTest::addColumn<QByteArray>("file"); // partial.lng; none when null
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<QString>("reason"); // after the file's path
        const QByteArray flow = "<flow_view><a_str>A</a_str></flow_view>";
        QTest::newRow("cut short") << languageFile("6.1", flow).chopped(12) << "partial"
                                   << " is cut short or malformed (line ";
        QTest::newRow("cut after a few texts") << shippedFile().left(2000) << "partial"
                                               << " is cut short or malformed (line ";
        QTest::newRow("for another version") << languageFile("5.9", flow) << "partial"
                                             << " is for version 5.9;";
        QTest::newRow("no text") << QByteArray("<general><version><compatible>6.1</compatible>"
                                               "</version></general>")
                                 << "partial"
                                 << " holds none of the texts the program shows;";
        QTest::newRow("no such file") << QByteArray() << "partial"
                                      << ";";
        QTest::newRow("another letter case") << QByteArray() << "English"
                                             << ";";
    }

    void unusedLanguageIsNamed()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, wanted);
        QFETCH(QString, reason);
        QMap<QString, QByteArray> files {{"english.lng", languageFile("6.1", "")}};
        if (!file.isNull())
            files.insert(QStringLiteral("partial.lng"), file);
        auto dir = folder(files);
        Settings settings;
        languageEngine le(&settings, nullptr, dir->path());
        QCOMPARE(le.languages.size(), 1);
        const QString path
            = QDir::toNativeSeparators(dir->filePath(wanted + QLatin1String(".lng")));
        const QString told
            = QStringLiteral("Language \"%1\" is not used: %2")
                  .arg(wanted, file.isNull() ? QStringLiteral("there is no ") + path : path);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QLatin1Char('^')
                                                + QRegularExpression::escape(told + reason)
                                                + QStringLiteral(".* english is used instead$")));
        QVERIFY(le.loadLanguage(wanted));
        QCOMPARE(le.currentLanguage, QStringLiteral("english"));
        QCOMPARE(settings.language, QStringLiteral("english"));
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
        auto dir = alphaAndBeta();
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
