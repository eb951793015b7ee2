#include "settings/settings.h"
#include "support/unprivileged.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Why a save through settings.ini is refused, if it is.
enum class Refusal { None, Owner, Folder };

} // namespace

Q_DECLARE_METATYPE(Refusal)

// Settings against real settings.ini files in a temporary data directory.
class tst_Settings : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir_;
    int stamp_ = 0;

    // Writes raw INI text as settings.ini and loads a fresh Settings from it.
    std::unique_ptr<Settings> loadFrom(const QByteArray& ini)
    {
        QFile::remove(dir_.filePath(QStringLiteral("settings.ini")));
        if (!ini.isNull()) {
            QFile f(dir_.filePath(QStringLiteral("settings.ini")));
            if (!f.open(QIODevice::WriteOnly))
                return nullptr;
            f.write(ini);
            f.flush();
            // QSettings caches a file by size and time: give every fixture a time of its own.
            f.setFileTime(QDateTime::currentDateTime().addSecs(++stamp_),
                          QFileDevice::FileModificationTime);
        }
        return std::make_unique<Settings>();
    }

    // settings.ini with every key set to a value that is neither its default nor what a missing
    // key reads as.
    static QByteArray everyKeyFile()
    {
        return "[%General]\n"
               "AlwaysTunneling=true\n"
               "AutoOpenNewSession=true\n"
               "AutoStart=false\n"
               "CheckUpdate=false\n"
               "FlowNewestFirst=false\n"
               "Language=deutsch\n"
               "MaxLinesFlow=1234\n"
               "MaxSessions=55\n"
               "StayOnTop=true\n"
               "Theme=dark\n"
               "\n"
               "[Profiles]\n"
               "CountProfiles=2\n"
               "CurrentProfile=1\n"
               "Profile0\\Compression=true\n"
               "Profile0\\ConnectionMethod=1\n"
               "Profile0\\Database=shop\n"
               "Profile0\\DbType=3\n"
               "Profile0\\Host=db.local\n"
               "Profile0\\InteractPassword=false\n"
               "Profile0\\Name=\"pg, main\"\n"
               "Profile0\\NetworkConnections=true\n"
               "Profile0\\Password=gjFWgYGFz4CW\n"
               "Profile0\\Port=5433\n"
               "Profile0\\ProfilerPort=4041\n"
               "Profile0\\Socket=/run/s.sock\n"
               "Profile0\\SslMode=verify-ca\n"
               "Profile0\\SslRootCert=/etc/ca dir/o'k.pem\n"
               "Profile0\\StatusCheck=false\n"
               "Profile0\\StatusPeriod=60\n"
               "Profile0\\User=ann\n"
               "Profile1\\Compression=false\n"
               "Profile1\\ConnectionMethod=0\n"
               "Profile1\\Database=postgres\n"
               "Profile1\\DbType=1\n"
               "Profile1\\Host=127.0.0.1\n"
               "Profile1\\InteractPassword=true\n"
               "Profile1\\Name=asks\n"
               "Profile1\\NetworkConnections=false\n"
               "Profile1\\Password=\n"
               "Profile1\\Port=3306\n"
               "Profile1\\ProfilerPort=4040\n"
               "Profile1\\Socket=MySQL\n"
               "Profile1\\SslMode=prefer\n"
               "Profile1\\SslRootCert=\n"
               "Profile1\\StatusCheck=true\n"
               "Profile1\\StatusPeriod=3\n"
               "Profile1\\User=root\n";
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        qputenv("ORVO_PROFILE_DATA_DIR", QFile::encodeName(dir_.path()));
    }

    void noFileGivesDefaults()
    {
        auto s = loadFrom(QByteArray());
        QVERIFY(!s->existsFile());
        QCOMPARE(s->dataDir, dir_.path() + QLatin1Char('/'));
        QCOMPARE(s->language, QStringLiteral("english"));
        QCOMPARE(s->theme, QStringLiteral("system"));
        QCOMPARE(s->checkUpdate, true);
        QCOMPARE(s->autoStart, true);
        QCOMPARE(s->maxLinesFlow, 300);
        QCOMPARE(s->maxSessions, 100);
        QCOMPARE(s->flowNewestFirst, true);
        QCOMPARE(s->profiles.size(), 1);
        const Profile* p = s->profiles.first();
        QCOMPARE(p->name, QStringLiteral("Unknown"));
        QCOMPARE(p->port, 3306u);
        QCOMPARE(p->user, QStringLiteral("root"));
        QCOMPARE(p->socket, QStringLiteral("MySQL"));
        QCOMPARE(p->profilerPort, 4040u);
        QCOMPARE(p->statusCheck, true);
        QCOMPARE(p->statusPeriod, 3u);
        QCOMPARE(s->currentProfile, 0);
    }

    void loadRules_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("theme");
        QTest::addColumn<int>("profiles");
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("sslMode");

        QTest::newRow("dark stays")
            << QByteArray("[%General]\nTheme=dark\n") << "dark" << 1 << 0 << "prefer";
        QTest::newRow("theme case folds to system")
            << QByteArray("[%General]\nTheme=Dark\n") << "system" << 1 << 0 << "prefer";
        QTest::newRow("unknown theme")
            << QByteArray("[%General]\nTheme=blue\n") << "system" << 1 << 0 << "prefer";
        QTest::newRow("ssl mode kept")
            << QByteArray("[Profiles]\nCountProfiles=1\nProfile0\\SslMode=verify-full\n")
            << "system" << 1 << 0 << "verify-full";
        QTest::newRow("ssl mode case")
            << QByteArray("[Profiles]\nCountProfiles=1\nProfile0\\SslMode=Require\n") << "system"
            << 1 << 0 << "prefer";
        QTest::newRow("negative count")
            << QByteArray("[Profiles]\nCountProfiles=-5\n") << "system" << 1 << 0 << "prefer";
        QTest::newRow("count without groups")
            << QByteArray("[Profiles]\nCountProfiles=1000\n") << "system" << 1 << 0 << "prefer";
        QTest::newRow("current past the end")
            << QByteArray("[Profiles]\nCountProfiles=2\nCurrentProfile=7\nProfile0\\Name=a\n"
                          "Profile1\\Name=b\n")
            << "system" << 2 << 1 << "prefer";
        QTest::newRow("current negative")
            << QByteArray("[Profiles]\nCountProfiles=2\nCurrentProfile=-3\nProfile0\\Name=a\n"
                          "Profile1\\Name=b\n")
            << "system" << 2 << 0 << "prefer";
    }

    void loadRules()
    {
        QFETCH(QByteArray, ini);
        auto s = loadFrom(ini);
        QVERIFY(s->existsFile());
        QTEST(s->theme, "theme");
        QTEST(int(s->profiles.size()), "profiles");
        QTEST(s->currentProfile, "current");
        QTEST(s->profiles.first()->sslMode, "sslMode");
    }

    void partialProfileTakesMissingKeyValues()
    {
        auto s = loadFrom("[Profiles]\nCountProfiles=2\nProfile0\\Name=first\nProfile0\\Port=5432\n"
                          "Profile1\\Host=\n");
        QCOMPARE(s->profiles.size(), 2);
        QCOMPARE(s->profiles[0]->name, QStringLiteral("first"));
        QCOMPARE(s->profiles[0]->port, 5432u);
        const Profile* p = s->profiles[1];
        QCOMPARE(p->name, QString());
        QCOMPARE(p->host, QString());
        QCOMPARE(p->port, 0u);
        QCOMPARE(p->profilerPort, 0u);
        QCOMPARE(p->statusCheck, false);
        QCOMPARE(p->statusPeriod, 0u);
        QCOMPARE(p->database, QStringLiteral("postgres"));
        QCOMPARE(p->sslMode, QStringLiteral("prefer"));
        QCOMPARE(p->socket, QString());
        QVERIFY(!s->damage.any());
    }

    // A count that disagrees with the profile groups of the file, or a group whose name is no
    // profile group, once made the stored profiles vanish and the next save delete their groups
    // with their hosts, users and passwords. The profiles are the groups there are; the count is
    // only checked against them.
    void damagedProfilesAreReadFromTheirGroups_data()
    {
        QTest::addColumn<QByteArray>("profilesGroup");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("current");
        QTest::addColumn<bool>("countWrong");
        QTest::addColumn<QStringList>("unread");
        // Values not used as stored ("Profile1/Port"); the profile keeps the value of a missing
        // key.
        QTest::addColumn<QStringList>("damaged");

        const QByteArray three = "Profile0\\Name=a\nProfile0\\Host=db1\nProfile1\\Name=b\n"
                                 "Profile2\\Name=c\nProfile2\\Password=Vg==\n";
        const QStringList abc {"a", "b", "c"};
        const QByteArray count3 = "CountProfiles=3\n" + three;
        QTest::newRow("sound") << "CountProfiles=3\nCurrentProfile=2\n" + three << abc << 2 << false
                               << QStringList() << QStringList();
        QTest::newRow("count with a letter") << "CountProfiles=3x\nCurrentProfile=2\n" + three
                                             << abc << 2 << true << QStringList() << QStringList();
        QTest::newRow("count beyond every integer") << "CountProfiles=99999999999\n" + three << abc
                                                    << 0 << true << QStringList() << QStringList();
        QTest::newRow("count too small")
            << "CountProfiles=1\n" + three << abc << 0 << true << QStringList() << QStringList();
        QTest::newRow("count too large")
            << "CountProfiles=4\n" + three << abc << 0 << true << QStringList() << QStringList();
        QTest::newRow("count missing")
            << three << abc << 0 << true << QStringList() << QStringList();
        QTest::newRow("count of zero")
            << "CountProfiles=0\n" + three << abc << 0 << true << QStringList() << QStringList();
        QTest::newRow("gap in the numbering")
            << QByteArray("CountProfiles=2\nCurrentProfile=5\nProfile0\\Name=a\n"
                          "Profile5\\Name=f\n")
            << QStringList {"a", "f"} << 1 << true << QStringList() << QStringList();
        QTest::newRow("names that are no profile group")
            << "CountProfiles=3\n" + three
                + "Profile01\\Name=x\nProfile3x\\Name=y\nprofile4\\Name=z\n"
                  "Profile\\Name=w\n"
            << abc << 0 << false << QStringList {"Profile", "Profile01", "Profile3x", "profile4"}
            << QStringList();
        // 4294967297 was read as port 1, -1 and "abc" as 0: never another port than the one stored.
        QTest::newRow("port past 32 bits")
            << count3 + "Profile1\\Port=4294967297\n"
            << abc << 0 << false << QStringList() << QStringList {"Profile1/Port"};
        QTest::newRow("port past 16 bits")
            << count3 + "Profile1\\Port=65536\n"
            << abc << 0 << false << QStringList() << QStringList {"Profile1/Port"};
        QTest::newRow("port at 16 bits") << count3 + "Profile1\\Port=65535\n"
                                         << abc << 0 << false << QStringList() << QStringList();
        QTest::newRow("port negative")
            << count3 + "Profile1\\Port=-1\n"
            << abc << 0 << false << QStringList() << QStringList {"Profile1/Port"};
        QTest::newRow("port not a number")
            << count3 + "Profile1\\Port=abc\n"
            << abc << 0 << false << QStringList() << QStringList {"Profile1/Port"};
        QTest::newRow("port with a sign")
            << count3 + "Profile1\\Port=+3306\n"
            << abc << 0 << false << QStringList() << QStringList {"Profile1/Port"};
        QTest::newRow("proxy port past 32 bits")
            << count3 + "Profile1\\ProfilerPort=4294971336\n"
            << abc << 0 << false << QStringList() << QStringList {"Profile1/ProfilerPort"};
        // Engine 99 or -7 was used as MySQL without a word.
        QTest::newRow("engine at the last") << count3 + "Profile1\\DbType=3\n"
                                            << abc << 0 << false << QStringList() << QStringList();
        QTest::newRow("engine past the last")
            << count3 + "Profile1\\DbType=4\n"
            << abc << 0 << false << QStringList() << QStringList {"Profile1/DbType"};
        QTest::newRow("engine 99")
            << count3 + "Profile1\\DbType=99\n"
            << abc << 0 << false << QStringList() << QStringList {"Profile1/DbType"};
        QTest::newRow("engine negative")
            << count3 + "Profile1\\DbType=-7\n"
            << abc << 0 << false << QStringList() << QStringList {"Profile1/DbType"};
        QTest::newRow("engine not a number")
            << count3 + "Profile1\\DbType=pg\n"
            << abc << 0 << false << QStringList() << QStringList {"Profile1/DbType"};
        QTest::newRow("status period past 32 bits")
            << count3 + "Profile1\\StatusPeriod=4294967299\n"
            << abc << 0 << false << QStringList() << QStringList {"Profile1/StatusPeriod"};
        // A host name of a megabyte froze the start for 16 s.
        QTest::newRow("host of a megabyte")
            << count3 + "Profile1\\Host=" + QByteArray(1 << 20, 'h') + "\n"
            << abc << 0 << false << QStringList() << QStringList {"Profile1/Host"};
        QTest::newRow("host at its limit")
            << count3 + "Profile1\\Host=" + QByteArray(kMaxHostLength, 'h') + "\n"
            << abc << 0 << false << QStringList() << QStringList();
        QTest::newRow("host past its limit")
            << count3 + "Profile1\\Host=" + QByteArray(kMaxHostLength + 1, 'h') + "\n"
            << abc << 0 << false << QStringList() << QStringList {"Profile1/Host"};
        QTest::newRow("user past its limit")
            << count3 + "Profile1\\User=" + QByteArray(kMaxIdentifierLength + 1, 'u') + "\n"
            << abc << 0 << false << QStringList() << QStringList {"Profile1/User"};
        QTest::newRow("socket past its limit")
            << count3 + "Profile1\\Socket=/" + QByteArray(kMaxPathLength, 's') + "\n"
            << abc << 0 << false << QStringList() << QStringList {"Profile1/Socket"};
        // "caf\xE9" was read and written back as "caf" with no copy of the file kept.
        QTest::newRow("value not UTF-8")
            << count3 + "Profile1\\User=caf\xE9\n"
            << abc << 0 << false << QStringList() << QStringList {"Profile1/User"};
        QTest::newRow("general value not UTF-8")
            << "CountProfiles=3\n" + three + "[%General]\nLanguage=caf\xE9\n"
            << abc << 0 << false << QStringList() << QStringList {"General/Language"};
    }

    void damagedProfilesAreReadFromTheirGroups()
    {
        QFETCH(QByteArray, profilesGroup);
        QFETCH(QStringList, names);
        QFETCH(QStringList, unread);
        QFETCH(QStringList, damaged);
        const QByteArray ini = "[Profiles]\n" + profilesGroup;
        auto s = loadFrom(ini);
        QCOMPARE(s->damage.damagedValues, damaged);
        // A value that could not be used is left as a missing key leaves it: a port reads as 0,
        // which no server listens on, and the file as it was is kept before a save drops it.
        if (!damaged.isEmpty()) {
            const Profile* b = s->profiles.at(1);
            if (damaged.first().endsWith(QLatin1String("/Port")))
                QCOMPARE(b->port, 0u);
            if (damaged.first().endsWith(QLatin1String("/ProfilerPort")))
                QCOMPARE(b->profilerPort, 0u);
            if (damaged.first().endsWith(QLatin1String("/Host")))
                QCOMPARE(b->host, QString());
            if (damaged.first().endsWith(QLatin1String("/DbType")))
                QCOMPARE(b->dbType, Engine::MySQL);
            QVERIFY(s->damage.any());
            QFile copy(s->damage.copyPath);
            QVERIFY2(copy.open(QIODevice::ReadOnly), qPrintable(s->damage.copyPath));
            QCOMPARE(copy.readAll(), ini);
        } else {
            QCOMPARE(s->damage.copyPath, QString());
        }
        QStringList loaded;
        for (const Profile* p : std::as_const(s->profiles))
            loaded.append(p->name);
        QCOMPARE(loaded, names);
        QTEST(s->currentProfile, "current");
        QTEST(s->damage.countWrong, "countWrong");
        QStringList unreadSorted = s->damage.unreadGroups;
        unreadSorted.sort();
        QCOMPARE(unreadSorted, unread);
        QCOMPARE(s->damage.profilesRead, names.size());
        QCOMPARE(s->damage.unparsable, false);
        if (names.first() == QLatin1String("a") && names.size() == 3) {
            QCOMPARE(s->profiles.at(0)->host, QStringLiteral("db1"));
            QCOMPARE(s->profiles.at(2)->password, s->decodeStr(QStringLiteral("Vg==")));
        }

        // Accepting the profiles dialog saves the list: every profile read is written back, the
        // groups that could not be read stay as they were, and the count is right again.
        QVERIFY(s->saveProfiles());
        QVERIFY(!s->damage.countWrong);
        const auto reloaded = std::make_unique<Settings>();
        loaded.clear();
        for (const Profile* p : std::as_const(reloaded->profiles))
            loaded.append(p->name);
        QCOMPARE(loaded, names);
        QVERIFY(!reloaded->damage.countWrong);
        QCOMPARE(reloaded->damage.damagedValues, QStringList());
        unreadSorted = reloaded->damage.unreadGroups;
        unreadSorted.sort();
        QCOMPARE(unreadSorted, unread);
        QSettings raw(s->settingsPath, QSettings::IniFormat);
        raw.beginGroup(QStringLiteral("Profiles"));
        for (const QString& group : std::as_const(unread))
            QVERIFY2(raw.childGroups().contains(group), qPrintable(group));
        QCOMPARE(raw.value(QStringLiteral("CountProfiles")).toInt(), names.size());
    }

    // Flags were read with Qt's conversion, where every text but "", "0" and "false" is true:
    // "NetworkConnections=no" opened the proxy to every host and was written back "true", and
    // "ConnectionMethod=99" named a socket on the start page while every connection used TCP/IP;
    // a reader of only "true" and "false" then took "AutoStart=0" for a damaged key and started
    // profiling. Every key of the store's key table, read by its rule: a value it keeps reads as
    // stored and is written back the same; any other is damage, told and copied, and reads as a
    // missing key does. A key added to the table gets its rows here.
    void everyKeyReadByItsRule_data()
    {
        QTest::addColumn<QByteArray>("ini");
        // The damage as told ("Profile0/Port"); empty when the value is kept.
        QTest::addColumn<QString>("damaged");
        // The key in the file, the text it holds once the settings were saved over it, and the
        // text a save into a new file writes for what the key read as.
        QTest::addColumn<QString>("fileKey");
        QTest::addColumn<QString>("savedAs");
        QTest::addColumn<QString>("readsAs");

        const Settings scrambler;
        const QList<SettingsKey> keys = settingsKeys();
        QCOMPARE(keys.size(), 10 + 17);
        for (const SettingsKey& key : keys) {
            const bool general = key.group == QLatin1String("General");
            const QString told = (general ? key.group : key.group + QLatin1Char('0'))
                + QLatin1Char('/') + key.name;
            const QString fileKey = general ? told : QStringLiteral("Profiles/") + told;
            // Rows of values kept and of values that are damage, as the rule says.
            QList<std::pair<QString, QString>> kept;
            QStringList damage;
            switch (key.rule) {
            case SettingsRule::Any:
                kept = {{QStringLiteral("1234"), QStringLiteral("1234")}};
                break;
            case SettingsRule::Flag:
                // "true", "false", "1", "0" and empty read as they always did, "yes", "on", "no"
                // and "off" by their meaning; "AutoStart=0" once turned profiling on.
                for (const char* on : {"true", "True", "TRUE", "1", "yes", "Yes", "ON", "on"})
                    kept.append({QLatin1String(on), QStringLiteral("true")});
                for (const char* off :
                     {"false", "False", "FALSE", "0", "", "no", "No", "NO", "off", "Off"})
                    kept.append({QLatin1String(off), QStringLiteral("false")});
                damage = {"garbage", "2", "-1", "00", "y", "n", "enabled", "true,false", "yes no"};
                break;
            case SettingsRule::Word:
                for (const QString& word : key.words)
                    kept.append({word, word});
                damage = {key.words.first().toUpper(), QStringLiteral("garbage"), QString()};
                break;
            case SettingsRule::Number:
                kept = {{QStringLiteral("0"), QStringLiteral("0")},
                        {QString::number(key.limit), QString::number(key.limit)}};
                damage = {QString::number(key.limit + 1), "-1", "+1", "abc", "1x", ""};
                break;
            case SettingsRule::Text:
                kept = {{QString(qsizetype(key.limit), QLatin1Char('x')),
                         QString(qsizetype(key.limit), QLatin1Char('x'))}};
                damage = {QString(qsizetype(key.limit) + 1, QLatin1Char('x'))};
                break;
            case SettingsRule::Password: {
                // At the dialog's limit in characters of three UTF-8 bytes, and one past it.
                const QString atLimit
                    = scrambler.encodeStr(QString(kMaxPasswordLength, QChar(0x20ac)));
                kept = {{atLimit, atLimit}};
                damage = {scrambler.encodeStr(QString(kMaxPasswordLength + 1, QLatin1Char('p'))),
                          QString(qsizetype(key.limit) + 4, QLatin1Char('A'))};
                break;
            }
            }
            const auto file = [&](const QString& value) {
                // QSettings quotes a text with a comma: a list is what the file holds unquoted.
                const QByteArray line = key.name.toUtf8() + '=' + value.toUtf8() + '\n';
                return general ? "[%General]\n" + line
                               : "[Profiles]\nCountProfiles=1\nProfile0\\" + line;
            };
            const auto shown = [](const QString& value) {
                return value.size() > 16 ? QStringLiteral("%1 characters").arg(value.size())
                                         : QLatin1Char('"') + value + QLatin1Char('"');
            };
            // A general key that reads as it did stays as the user spelled it; every key of a
            // profile is written anew.
            for (const auto& [value, readsAs] : std::as_const(kept))
                QTest::addRow("%s/%s %s kept", qPrintable(key.group), qPrintable(key.name),
                              qPrintable(shown(value)))
                    << file(value) << QString() << fileKey << (general ? value : readsAs)
                    << readsAs;
            for (const QString& value : std::as_const(damage))
                QTest::addRow("%s/%s %s damaged", qPrintable(key.group), qPrintable(key.name),
                              qPrintable(shown(value)))
                    << file(value) << told << fileKey << key.missing << key.missing;
        }
    }

    void everyKeyReadByItsRule()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, damaged);
        QFETCH(QString, fileKey);
        QFETCH(QString, savedAs);
        QFETCH(QString, readsAs);
        for (const QString& old : QDir(dir_.path()).entryList({QStringLiteral("*.damaged*")}))
            QVERIFY(QFile::remove(dir_.filePath(old)));
        if (!damaged.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("is damaged")));
        auto s = loadFrom(ini);
        QCOMPARE(s->damage.damagedValues,
                 damaged.isEmpty() ? QStringList() : QStringList {damaged});
        if (!damaged.isEmpty()) {
            QFile copy(s->damage.copyPath);
            QVERIFY2(copy.open(QIODevice::ReadOnly), qPrintable(s->damage.copyPath));
            QCOMPARE(copy.readAll(), ini);
        }
        // What the key read as is what the saves write: the general keys that differ from the
        // file, and every key of every profile.
        QVERIFY(s->saveGeneral());
        QVERIFY(s->saveProfiles());
        {
            QSettings raw(s->settingsPath, QSettings::IniFormat);
            QVERIFY(raw.contains(fileKey));
            QCOMPARE(raw.value(fileKey).toString(), savedAs);
        }
        const Settings reread;
        QVERIFY(!reread.damage.any());
        // A new file gets every key as it was read.
        QVERIFY(QFile::remove(s->settingsPath));
        QVERIFY(s->saveGeneral());
        QVERIFY(s->saveProfiles());
        QSettings raw(s->settingsPath, QSettings::IniFormat);
        QCOMPARE(raw.value(fileKey).toString(), readsAs);
    }

    // The program writes its general group as "[%General]"; a "[General]" section written by hand
    // was read as no settings at all, without a word. It is read, the program's own group first,
    // and a start that changes nothing leaves it as it is.
    void handWrittenGeneralSectionIsRead_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<bool>("autoStart");
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QStringList>("damaged");
        // Hand-written values the program's own group overrides: told, not used.
        QTest::addColumn<QStringList>("shadowed");
        QTest::newRow("general section") << QByteArray("[General]\nAutoStart=false\nTheme=dark\n")
                                         << false << "dark" << QStringList() << QStringList();
        QTest::newRow("keys before any section")
            << QByteArray("AutoStart=0\n\n[Profiles]\nCountProfiles=1\nProfile0\\Name=a\n") << false
            << "system" << QStringList() << QStringList();
        QTest::newRow("the program's group first")
            << QByteArray("[General]\nAutoStart=off\nTheme=light\n\n[%General]\nAutoStart=true\n")
            << true << "light" << QStringList() << QStringList {"General/AutoStart"};
        QTest::newRow("the program's group first, written before")
            << QByteArray("[%General]\nAutoStart=true\n\n[General]\nAutoStart=no\n") << true
            << "system" << QStringList() << QStringList {"General/AutoStart"};
        QTest::newRow("the same value in both")
            << QByteArray("[General]\nAutoStart=0\nTheme=dark\n\n[%General]\nAutoStart=false\n"
                          "Theme=light\n")
            << false << "light" << QStringList() << QStringList {"General/Theme"};
        QTest::newRow("damage in the general section")
            << QByteArray("[General]\nAutoStart=maybe\n") << true << "system"
            << QStringList {"General/AutoStart"} << QStringList();
    }

    void handWrittenGeneralSectionIsRead()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QStringList, damaged);
        for (const QString& old : QDir(dir_.path()).entryList({QStringLiteral("*.damaged*")}))
            QVERIFY(QFile::remove(dir_.filePath(old)));
        if (!damaged.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("is damaged")));
        auto s = loadFrom(ini);
        QTEST(s->autoStart, "autoStart");
        QTEST(s->theme, "theme");
        QCOMPARE(s->damage.damagedValues, damaged);
        QTEST(s->damage.shadowedGeneral, "shadowed");
        QCOMPARE(s->damage.any(), !damaged.isEmpty() || !s->damage.shadowedGeneral.isEmpty());
        if (damaged.isEmpty()) {
            QVERIFY(s->saveGeneral());
            QFile file(s->settingsPath);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), ini);
        }
        // A change is written into the program's own group, which the next start reads first.
        s->autoStart = !s->autoStart;
        s->theme = QStringLiteral("dark");
        QVERIFY(s->saveGeneral());
        const Settings reread;
        QCOMPARE(reread.autoStart, s->autoStart);
        QCOMPARE(reread.theme, QStringLiteral("dark"));
        QVERIFY(!reread.damage.any());
    }

    // A file whose lines cannot all be parsed is rewritten from what could be: the file as it
    // was is copied beside it first, owner-only, and never over an earlier copy.
    void unparsableFileIsCopiedBeforeItIsRewritten()
    {
        const QString path = dir_.filePath(QStringLiteral("settings.ini"));
        for (const QString& old : QDir(dir_.path()).entryList({QStringLiteral("*.damaged*")}))
            QVERIFY(QFile::remove(dir_.filePath(old)));
        const QByteArray damage = "[Profiles]\nCountProfiles=1\nProfile0\\Name=kept\n"
                                  "[Profiles\nthis line is lost on a rewrite\n";
        // The file damaged once more in another way: its copy goes beside the first. The same
        // damage again is the first copy's.
        const QList<std::pair<QString, QByteArray>> starts
            = {{QStringLiteral("settings.ini.damaged"), damage},
               {QStringLiteral("settings.ini.damaged-2"), damage + "and this one\n"},
               {QStringLiteral("settings.ini.damaged"), damage}};
        for (const auto& [copyName, broken] : starts) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("is damaged")));
            auto s = loadFrom(broken);
            QVERIFY(s->damage.unparsable);
            QCOMPARE(s->damage.copyPath, dir_.filePath(copyName));
            QCOMPARE(s->profiles.first()->name, QStringLiteral("kept"));
            QFile copy(s->damage.copyPath);
            QVERIFY(copy.open(QIODevice::ReadOnly));
            QCOMPARE(copy.readAll(), broken);
            QCOMPARE(copy.permissions()
                         & (QFileDevice::ReadGroup | QFileDevice::ReadOther
                            | QFileDevice::WriteGroup | QFileDevice::WriteOther),
                     QFileDevice::Permissions());
            QVERIFY(s->saveGeneral());
            // The scratch copy that told the damage is gone.
            QCOMPARE(QDir(dir_.path()).entryList({QStringLiteral("settings-check-*")}),
                     QStringList());
        }
        QVERIFY(QFile::remove(path));
    }

    // Every start rewrote settings.ini, and a value that was not UTF-8 ("Name=caf\xE9") came back
    // as "caf" without a word or a copy. A start that changes no setting leaves the file as it
    // is; a damaged one is copied once and the copy is used again at the next start.
    void startWithoutChangesLeavesTheFile_data()
    {
        QTest::addColumn<bool>("withGeneral");
        QTest::addColumn<QByteArray>("profilesGroup");
        QTest::addColumn<QStringList>("damaged");
        QTest::newRow("sound") << true << QByteArray("CountProfiles=1\nProfile0\\Name=cafe\n")
                               << QStringList();
        QTest::newRow("name not UTF-8")
            << true << QByteArray("CountProfiles=1\nProfile0\\Name=caf\xE9\n")
            << QStringList {"Profile0/Name"};
        // Missing general keys read as their defaults: filling them in is no change.
        QTest::newRow("name not UTF-8 and no general group")
            << false << QByteArray("CountProfiles=1\nProfile0\\Name=caf\xE9\n")
            << QStringList {"Profile0/Name"};
    }

    void startWithoutChangesLeavesTheFile()
    {
        QFETCH(bool, withGeneral);
        QFETCH(QByteArray, profilesGroup);
        QFETCH(QStringList, damaged);
        for (const QString& old : QDir(dir_.path()).entryList({QStringLiteral("*.damaged*")}))
            QVERIFY(QFile::remove(dir_.filePath(old)));
        // A whole general group, as a start writes it.
        QByteArray general;
        {
            auto first = loadFrom(QByteArray());
            QVERIFY(first->saveGeneral());
            QFile written(first->settingsPath);
            QVERIFY(written.open(QIODevice::ReadOnly));
            general = written.readAll();
        }
        const QByteArray ini
            = (withGeneral ? general + "\n" : QByteArray()) + "[Profiles]\n" + profilesGroup;
        auto s = loadFrom(ini);
        const QFileInfo before(s->settingsPath);
        QCOMPARE(s->damage.damagedValues, damaged);
        QVERIFY(s->saveGeneral());
        QFile file(s->settingsPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), ini);
        const QFileInfo after(s->settingsPath);
        QCOMPARE(after.lastModified(), before.lastModified());
        QCOMPARE(after.fileTime(QFileDevice::FileMetadataChangeTime),
                 before.fileTime(QFileDevice::FileMetadataChangeTime));

        const QString copyPath = s->damage.copyPath;
        QCOMPARE(copyPath.isEmpty(), damaged.isEmpty());
        const Settings again;
        QCOMPARE(again.damage.copyPath, copyPath);
        QCOMPARE(QDir(dir_.path()).entryList({QStringLiteral("*.damaged*")}).size(),
                 damaged.isEmpty() ? 0 : 1);
    }

    // A settings.ini the user made read-only was made writable at every start (the start-up save
    // set its mode though it wrote nothing) and replaced through a rename at the next save, with
    // no message. A start leaves the file and its mode alone; a save that has something to write
    // is refused, naming the file and why, and keeps what was entered in memory. The file's own
    // mode decides, so this holds for root too.
    void readOnlyFileIsNeverReplaced_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("owner read-only") << 0400;
        QTest::newRow("read-only for all") << 0444;
        QTest::newRow("owner and group read-only") << 0440;
        QTest::newRow("read-only and executable") << 0500;
    }

    void readOnlyFileIsNeverReplaced()
    {
        QFETCH(int, mode);
        QTemporaryDir data;
        QVERIFY(data.isValid());
        QVERIFY(QFile::setPermissions(
            data.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        qputenv("ORVO_PROFILE_DATA_DIR", QFile::encodeName(data.path()));
        auto restore = qScopeGuard(
            [this] { qputenv("ORVO_PROFILE_DATA_DIR", QFile::encodeName(dir_.path())); });
        {
            Settings first;
            QVERIFY(first.saveGeneral());
            QVERIFY(first.saveProfiles());
        }
        const QString path = data.filePath(QStringLiteral("settings.ini"));
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);
        const auto bytes = [&path] {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const auto modeOf = [&path] {
            struct stat st = {};
            return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777)
                                                                         : -1;
        };
        const QByteArray before = bytes();
        QVERIFY(!before.isEmpty());

        // A start and a quit with nothing changed.
        Settings s;
        QVERIFY(s.saveGeneral());
        QVERIFY(s.writeError.isEmpty());
        QCOMPARE(modeOf(), mode);
        QCOMPARE(bytes(), before);

        const QString reason = QString::fromLocal8Bit(std::strerror(EACCES));
        s.stayOnTop = !s.stayOnTop;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot write")));
        QVERIFY(!s.saveGeneral());
        QVERIFY2(s.writeError.contains(QDir::toNativeSeparators(path))
                     && s.writeError.contains(reason),
                 qPrintable(s.writeError));

        s.profiles.first()->name = QStringLiteral("renamed");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot write")));
        QVERIFY(!s.saveProfiles());
        QVERIFY2(s.writeError.contains(QDir::toNativeSeparators(path))
                     && s.writeError.contains(reason),
                 qPrintable(s.writeError));
        QCOMPARE(s.profiles.first()->name, QStringLiteral("renamed"));
        QCOMPARE(modeOf(), mode);
        QCOMPARE(bytes(), before);

        // Made writable again by the user, the next save writes, owner-only, and clears the error.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0600) == 0);
        QVERIFY(s.saveProfiles());
        QVERIFY(s.writeError.isEmpty());
        QCOMPARE(Settings().profiles.first()->name, QStringLiteral("renamed"));
    }

    // A folder that refuses new files refuses the save: told with the file and the reason.
    void unwritableFolderIsReported()
    {
        if (::geteuid() == 0)
            QSKIP("root writes into a read-only folder; the file's own mode is tested above");
        QTemporaryDir data;
        QVERIFY(data.isValid());
        qputenv("ORVO_PROFILE_DATA_DIR", QFile::encodeName(data.path()));
        auto restore = qScopeGuard([this, &data] {
            QFile::setPermissions(data.path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ExeOwner);
            qputenv("ORVO_PROFILE_DATA_DIR", QFile::encodeName(dir_.path()));
        });
        Settings s;
        QVERIFY(s.saveProfiles());
        QVERIFY(QFile::setPermissions(data.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        s.profiles.first()->host = QStringLiteral("typed.example");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Cannot write")));
        QVERIFY(!s.saveProfiles());
        QVERIFY2(s.writeError.contains(QDir::toNativeSeparators(s.settingsPath)),
                 qPrintable(s.writeError));
        QVERIFY2(s.writeError.contains(QString::fromLocal8Bit(std::strerror(EACCES))),
                 qPrintable(s.writeError));
        QCOMPARE(s.profiles.first()->host, QStringLiteral("typed.example"));
    }

    // settings.ini a link to another user's 0666 file in that user's folder of mode 0777: a save
    // replaced that user's file with one of ours (0600, our profiles) without a word; with a
    // 0755 or sticky folder it was refused as "the file could not be replaced". A save never
    // replaces a file of another user's, and a refusal names the system's reason. The saves run
    // as a user who is not root: root gives the files their owners, then saves as nobody.
    void saveNeverReplacesAnotherUsersFile_data()
    {
        // Whether the folder the link leads into and the file there are another user's.
        QTest::addColumn<bool>("foreignFolder");
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<bool>("foreignFile");
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<Refusal>("refusal");
        QTest::newRow("another user's file in a folder everyone may write")
            << true << 0777 << true << 0666 << Refusal::Owner;
        QTest::newRow("another user's file in a folder only its owner may write")
            << true << 0755 << true << 0666 << Refusal::Owner;
        QTest::newRow("another user's file in a sticky folder")
            << true << 01777 << true << 0666 << Refusal::Owner;
        QTest::newRow("another user's file in this user's folder")
            << false << 0700 << true << 0666 << Refusal::Owner;
        QTest::newRow("own file in a folder this user may not write")
            << false << 0555 << false << 0600 << Refusal::Folder;
        QTest::newRow("own file in another user's folder this user may not write")
            << true << 0755 << false << 0600 << Refusal::Folder;
        QTest::newRow("own file in another user's folder everyone may write")
            << true << 0777 << false << 0600 << Refusal::None;
        QTest::newRow("own file in another user's sticky folder")
            << true << 01777 << false << 0600 << Refusal::None;
    }

    void saveNeverReplacesAnotherUsersFile()
    {
        QFETCH(bool, foreignFolder);
        QFETCH(int, folderMode);
        QFETCH(bool, foreignFile);
        QFETCH(int, fileMode);
        QFETCH(Refusal, refusal);
        const bool root = ::geteuid() == 0;
        if ((foreignFolder || foreignFile) && !root)
            QSKIP("only root can give a file to another user; CI runs this row as root");
        // Who saves, and another user, who needs no account.
        const uid_t self = root ? Unprivileged::kNobody : ::geteuid();
        const gid_t selfGroup = root ? Unprivileged::kNobody : ::getegid();
        constexpr uid_t kOtherUser = Unprivileged::kNobody - 1;
        // A link has no mode of its own: mode -1 leaves it alone.
        const auto give = [](const QString& path, uid_t owner, gid_t group, int mode) {
            const QByteArray name = QFile::encodeName(path);
            return ::lchown(name.constData(), owner, group) == 0
                && (mode < 0 || ::chmod(name.constData(), mode_t(mode)) == 0);
        };

        QTemporaryDir base;
        QVERIFY(base.isValid());
        QVERIFY(QFile::setPermissions(base.path(),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | QFileDevice::ExeOwner | QFileDevice::ExeOther));
        const QString data = base.filePath(QStringLiteral("data"));
        const QString folder = base.filePath(QStringLiteral("theirs"));
        const QString target = folder + QStringLiteral("/settings.ini");
        QVERIFY(QDir().mkdir(data));
        QVERIFY(QDir().mkdir(folder));
        const QByteArray theirs = "[Profiles]\nCountProfiles=1\nProfile0\\Name=theirs\n";
        {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(theirs), theirs.size());
        }
        const QString link = data + QStringLiteral("/settings.ini");
        QVERIFY(QFile::link(target, link));
        QVERIFY(give(data, self, selfGroup, 0700));
        QVERIFY(give(link, self, selfGroup, -1));
        QVERIFY(give(target, foreignFile ? kOtherUser : self, selfGroup, fileMode));
        QVERIFY(give(folder, foreignFolder ? kOtherUser : self, selfGroup, folderMode));
        qputenv("ORVO_PROFILE_DATA_DIR", QFile::encodeName(data));
        auto restore = qScopeGuard([this, &folder] {
            (void)::chmod(QFile::encodeName(folder).constData(), 0700);
            qputenv("ORVO_PROFILE_DATA_DIR", QFile::encodeName(dir_.path()));
        });
        const auto fileStat = [&target] {
            struct stat st = {};
            (void)::stat(QFile::encodeName(target).constData(), &st);
            return st;
        };
        const struct stat before = fileStat();

        QString writeError;
        {
            Unprivileged unprivileged;
            QVERIFY(unprivileged.ok);
            Settings s;
            QCOMPARE(s.profiles.first()->name, QStringLiteral("theirs"));
            s.profiles.first()->name = QStringLiteral("ours");
            s.stayOnTop = !s.stayOnTop;
            if (refusal == Refusal::None) {
                QVERIFY(s.saveProfiles());
                QVERIFY(s.saveGeneral());
            } else {
                QTest::ignoreMessage(QtWarningMsg,
                                     QRegularExpression(QStringLiteral("^Cannot write")));
                QVERIFY(!s.saveGeneral());
                QTest::ignoreMessage(QtWarningMsg,
                                     QRegularExpression(QStringLiteral("^Cannot write")));
                QVERIFY(!s.saveProfiles());
                QCOMPARE(s.profiles.first()->name, QStringLiteral("ours"));
            }
            writeError = s.writeError;
        }

        struct stat linkStat = {};
        QVERIFY(::lstat(QFile::encodeName(link).constData(), &linkStat) == 0);
        QVERIFY(S_ISLNK(linkStat.st_mode));
        // No file of an attempt is left in the folder.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden),
                 QStringList {QStringLiteral("settings.ini")});
        const struct stat after = fileStat();
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        if (refusal == Refusal::None) {
            QVERIFY(writeError.isEmpty());
            QCOMPARE(after.st_uid, self);
            QCOMPARE(int(after.st_mode & 07777), 0600);
            QVERIFY2(bytes.contains("Name=ours"), bytes.constData());
            return;
        }
        // The file is the one that was there, as it was.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(int(after.st_mode & 07777), fileMode);
        QCOMPARE(bytes, theirs);
        QVERIFY2(writeError.startsWith(QDir::toNativeSeparators(link) + QStringLiteral(": ")),
                 qPrintable(writeError));
        QVERIFY2(!writeError.contains(QLatin1String("could not be replaced")),
                 qPrintable(writeError));
        if (refusal == Refusal::Owner) {
            QVERIFY2(writeError.contains(QDir::toNativeSeparators(target))
                         && writeError.contains(QLatin1String("belongs to"))
                         && writeError.contains(QStringLiteral("uid %1").arg(kOtherUser)),
                     qPrintable(writeError));
        } else {
            QVERIFY2(writeError.contains(QDir::toNativeSeparators(folder) + QStringLiteral(": ")
                                         + QString::fromLocal8Bit(std::strerror(EACCES))),
                     qPrintable(writeError));
        }
    }

    // On a full disk the save was told with "the file could not be replaced" instead of the
    // system's reason. A file size limit refuses the new file the way a full disk does (with
    // EFBIG where a disk says ENOSPC): the reason told is the system's, and the file is intact.
    void fullDiskNamesTheSystemsReason()
    {
        auto s = loadFrom("[Profiles]\nCountProfiles=1\nProfile0\\Name=kept\n");
        QVERIFY(s);
        QFile file(s->settingsPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        s->profiles.first()->host = QString(200, QLatin1Char('h'));

        struct rlimit previous = {};
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &previous) == 0);
        // Writing past the limit fails with EFBIG instead of ending the process.
        const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = previous;
        limited.rlim_cur = rlim_t(before.size());
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &limited) == 0);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot write")));
        const bool saved = s->saveProfiles();
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &previous) == 0);
        ::signal(SIGXFSZ, previousHandler);

        QVERIFY(!saved);
        QVERIFY2(s->writeError.contains(QDir::toNativeSeparators(s->settingsPath)),
                 qPrintable(s->writeError));
        QVERIFY2(s->writeError.contains(QString::fromLocal8Bit(std::strerror(EFBIG))),
                 qPrintable(s->writeError));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        // No file of the attempts is left beside it.
        QCOMPARE(QDir(dir_.path()).entryList({QStringLiteral("settings-*")}), QStringList());
    }

    void roundTripEveryField()
    {
        auto s = loadFrom(QByteArray());
        s->language = QStringLiteral("deutsch");
        s->theme = QStringLiteral("light");
        s->autoOpenNewSession = true;
        s->checkUpdate = false;
        s->stayOnTop = true;
        s->maxLinesFlow = 1234;
        s->maxSessions = 55;
        s->alwaysTunneling = true;
        s->flowNewestFirst = false;
        s->autoStart = false;
        Profile* p = s->profiles.first();
        *p = Profile {QStringLiteral("pg"),
                      Engine::PostgreSQL,
                      1,
                      QStringLiteral("db.local"),
                      5433,
                      QStringLiteral("ann"),
                      QStringLiteral("pässwörd"),
                      true,
                      QStringLiteral("/run/s.sock"),
                      false,
                      60,
                      4041,
                      true,
                      false,
                      QStringLiteral("shop"),
                      QStringLiteral("verify-ca"),
                      QStringLiteral("/etc/ca dir/o'k.pem")};
        auto* second = new Profile;
        second->name = QStringLiteral("asks");
        second->password = QStringLiteral("never stored");
        second->interactPassword = true;
        s->profiles.append(second);
        s->setCurrentProfile(1);
        QVERIFY(s->saveGeneral());
        QVERIFY(s->saveProfiles());

        Settings r;
        QCOMPARE(r.language, s->language);
        QCOMPARE(r.theme, s->theme);
        QCOMPARE(r.autoOpenNewSession, true);
        QCOMPARE(r.checkUpdate, false);
        QCOMPARE(r.stayOnTop, true);
        QCOMPARE(r.maxLinesFlow, 1234);
        QCOMPARE(r.maxSessions, 55);
        QCOMPARE(r.alwaysTunneling, true);
        QCOMPARE(r.flowNewestFirst, false);
        QCOMPARE(r.autoStart, false);
        QCOMPARE(r.currentProfile, 1);
        QCOMPARE(r.profiles.size(), 2);
        const Profile* q = r.profiles.first();
        QCOMPARE(q->name, p->name);
        QCOMPARE(q->dbType, Engine::PostgreSQL);
        QCOMPARE(q->connectionMethod, 1);
        QCOMPARE(q->host, p->host);
        QCOMPARE(q->port, 5433u);
        QCOMPARE(q->user, p->user);
        QCOMPARE(q->password, p->password);
        QCOMPARE(q->compression, true);
        QCOMPARE(q->socket, p->socket);
        QCOMPARE(q->statusCheck, false);
        QCOMPARE(q->statusPeriod, 60u);
        QCOMPARE(q->profilerPort, 4041u);
        QCOMPARE(q->networkConnections, true);
        QCOMPARE(q->database, p->database);
        QCOMPARE(q->sslMode, p->sslMode);
        QCOMPARE(q->sslRootCert, p->sslRootCert);
        QCOMPARE(r.profiles[1]->interactPassword, true);
        QCOMPARE(r.profiles[1]->password, QString());

        QSettings raw(r.settingsPath, QSettings::IniFormat);
        QCOMPARE(raw.value(QStringLiteral("Profiles/Profile1/Password")).toString(), QString());
    }

    // Every key of settings.ini set to a value that is neither its default nor what a missing key
    // reads as: the file written is exactly this text, reads back as the same settings, and a
    // second save of them writes the same bytes again.
    void everyKeyWrittenByteForByte()
    {
        const QByteArray expected = everyKeyFile();
        const auto fill = [](Settings& s) {
            s.language = QStringLiteral("deutsch");
            s.theme = QStringLiteral("dark");
            s.checkUpdate = false;
            s.autoOpenNewSession = true;
            s.autoStart = false;
            s.stayOnTop = true;
            s.maxLinesFlow = 1234;
            s.maxSessions = 55;
            s.alwaysTunneling = true;
            s.flowNewestFirst = false;
            qDeleteAll(s.profiles);
            s.profiles = {new Profile {
                QStringLiteral("pg, main"), Engine::PostgreSQL, 1, QStringLiteral("db.local"), 5433,
                QStringLiteral("ann"), QStringLiteral("p\u00e4ssw=rd"), true,
                QStringLiteral("/run/s.sock"), false, 60, 4041, true, false, QStringLiteral("shop"),
                QStringLiteral("verify-ca"), QStringLiteral("/etc/ca dir/o'k.pem")}};
            auto* second = new Profile;
            second->name = QStringLiteral("asks");
            second->dbType = Engine::MariaDB;
            second->password = QStringLiteral("never stored");
            second->interactPassword = true;
            s.profiles.append(second);
            s.setCurrentProfile(1);
        };
        const auto fileBytes = [](const QString& path) {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };

        auto s = loadFrom(QByteArray());
        fill(*s);
        QVERIFY(s->saveGeneral());
        QVERIFY(s->saveProfiles());
        QCOMPARE(fileBytes(s->settingsPath), expected);

        auto r = loadFrom(expected);
        QVERIFY(!r->damage.any());
        Settings wanted;
        fill(wanted);
        QCOMPARE(r->language, wanted.language);
        QCOMPARE(r->theme, wanted.theme);
        QCOMPARE(r->checkUpdate, wanted.checkUpdate);
        QCOMPARE(r->autoOpenNewSession, wanted.autoOpenNewSession);
        QCOMPARE(r->autoStart, wanted.autoStart);
        QCOMPARE(r->stayOnTop, wanted.stayOnTop);
        QCOMPARE(r->maxLinesFlow, wanted.maxLinesFlow);
        QCOMPARE(r->maxSessions, wanted.maxSessions);
        QCOMPARE(r->alwaysTunneling, wanted.alwaysTunneling);
        QCOMPARE(r->flowNewestFirst, wanted.flowNewestFirst);
        QCOMPARE(r->currentProfile, 1);
        QCOMPARE(r->profiles.size(), 2);
        QVERIFY(*r->profiles.at(0) == *wanted.profiles.at(0));
        // The password asked for at every connection is never stored.
        wanted.profiles.at(1)->password.clear();
        QVERIFY(*r->profiles.at(1) == *wanted.profiles.at(1));

        r->stayOnTop = false;
        QVERIFY(r->saveGeneral());
        r->stayOnTop = true;
        QVERIFY(r->saveGeneral());
        QVERIFY(r->saveProfiles());
        QCOMPARE(fileBytes(r->settingsPath), expected);
    }

    // Each key of settings.ini once had its name written where it was read, where it was written
    // and where its default was kept: a key renamed in one place read as missing ever after.
    // Every group and key name is written once as a text in the sources.
    void everyKeySpelledOnceInTheSources()
    {
        QStringList names {QStringLiteral("General"), QStringLiteral("Profiles")};
        const QRegularExpression line(QStringLiteral(R"(^(?:Profile(\d+)\\)?(\w+)=)"));
        for (const QByteArray& text : everyKeyFile().split('\n')) {
            const QRegularExpressionMatch match = line.match(QString::fromUtf8(text));
            if (!match.hasMatch())
                continue;
            if (!match.captured(1).isEmpty())
                names.append(QStringLiteral("Profile"));
            names.append(match.captured(2));
        }
        names.removeDuplicates();
        QCOMPARE(names.size(), 2 + 10 + 2 + 1 + 17);

        QHash<QString, QStringList> places;
        // A name as the code writes a text of it; a comment may name a key too.
        const QRegularExpression spelled(
            QStringLiteral(R"re((?:QStringLiteral|QLatin1String|QLatin1StringView)\("(\w+)"\))re"));
        QDirIterator files(QStringLiteral(TESSIVO_SOURCE_DIR "/src"),
                           {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
            int number = 0;
            for (const QByteArray& text : file.readAll().split('\n')) {
                ++number;
                const QString code = QString::fromUtf8(text).section(QStringLiteral("//"), 0, 0);
                for (const QRegularExpressionMatch& match : spelled.globalMatch(code)) {
                    if (names.contains(match.captured(1)))
                        places[match.captured(1)].append(file.fileName() + QLatin1Char(':')
                                                         + QString::number(number));
                }
            }
        }
        for (const QString& name : std::as_const(names))
            QVERIFY2(places.value(name).size() == 1,
                     qPrintable(name + QStringLiteral(": ")
                                + places.value(name).join(QStringLiteral(", "))));
    }

    // The engine is a number only in the file: each stored number reads as its engine and is
    // written back as the same number.
    void engineNumbersKeptInTheFile_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<Engine>("engine");
        QTest::newRow("MySQL") << QByteArray("0") << Engine::MySQL;
        QTest::newRow("MariaDB") << QByteArray("1") << Engine::MariaDB;
        QTest::newRow("Percona") << QByteArray("2") << Engine::Percona;
        QTest::newRow("PostgreSQL") << QByteArray("3") << Engine::PostgreSQL;
    }
    void engineNumbersKeptInTheFile()
    {
        QFETCH(QByteArray, stored);
        QFETCH(Engine, engine);
        auto s = loadFrom(
            "[Profiles]\nCountProfiles=1\nProfile0\\Name=first\nProfile0\\DbType=" + stored + "\n");
        QCOMPARE(s->profiles.size(), 1);
        QCOMPARE(s->profiles[0]->dbType, engine);
        QCOMPARE(s->profiles[0]->isPostgres(), engine == Engine::PostgreSQL);
        QVERIFY(s->saveProfiles());
        QSettings raw(s->settingsPath, QSettings::IniFormat);
        QCOMPARE(raw.value(QStringLiteral("Profiles/Profile0/DbType")).toByteArray(), stored);
    }

    void deletedProfilesLeaveNoSubgroup()
    {
        auto s = loadFrom("[Profiles]\nCountProfiles=3\nProfile0\\Name=first\n"
                          "Profile1\\Name=second\nProfile2\\Name=third\n");
        QCOMPARE(s->profiles.size(), 3);
        delete s->profiles.takeLast();
        QVERIFY(s->saveProfiles());
        QSettings raw(s->settingsPath, QSettings::IniFormat);
        QVERIFY(!raw.childGroups().isEmpty());
        raw.beginGroup(QStringLiteral("Profiles"));
        QCOMPARE(raw.childGroups(),
                 (QStringList {QStringLiteral("Profile0"), QStringLiteral("Profile1")}));
        QCOMPARE(raw.value(QStringLiteral("CountProfiles")).toInt(), 2);
    }

    void passwordVectors_data()
    {
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("scrambled");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("root") << "root"
                              << "gJ2dhg==";
        QTest::newRow("latin") << QStringLiteral("pässwörd") << "gjFWgYGFMUSAlg==";
        QTest::newRow("cjk") << QStringLiteral("秘密") << "FVVqF110";
    }

    void passwordVectors()
    {
        QFETCH(QString, plain);
        QFETCH(QString, scrambled);
        Settings s;
        QCOMPARE(s.encodeStr(plain), scrambled);
        QCOMPARE(s.decodeStr(scrambled), plain);
    }

    // The file is always owner-only. Directories the program makes are too, every missing parent
    // included; a directory that was there before (a home or shared folder) keeps its mode.
    void fileIsOwnerOnlyAndOnlyCreatedDirectoriesAre_data()
    {
        QTest::addColumn<QString>("dataDir"); // below a 0755 folder that exists
        QTest::addColumn<QStringList>("created");
        QTest::newRow("existing directory") << QString() << QStringList();
        QTest::newRow("missing directory") << "data" << QStringList {"data"};
        QTest::newRow("missing parents") << "a/b/data" << QStringList {"a", "a/b", "a/b/data"};
    }
    void fileIsOwnerOnlyAndOnlyCreatedDirectoriesAre()
    {
        QFETCH(QString, dataDir);
        QFETCH(QStringList, created);
        const auto modes = [](const QString& path) {
            return QFile::permissions(path)
                & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                   | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                   | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
        };
        const auto shared = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
            | QFileDevice::ExeOther;
        const auto ownerOnly
            = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
        QTemporaryDir base;
        QVERIFY(base.isValid());
        QVERIFY(QFile::setPermissions(base.path(), shared));
        const QString path = dataDir.isEmpty() ? base.path() : base.filePath(dataDir);
        qputenv("ORVO_PROFILE_DATA_DIR", QFile::encodeName(path));
        {
            Settings s;
            QVERIFY(s.saveProfiles());
            QCOMPARE(modes(s.settingsPath), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
        qputenv("ORVO_PROFILE_DATA_DIR", QFile::encodeName(dir_.path()));
        QCOMPARE(modes(base.path()), shared);
        for (const QString& name : created)
            QCOMPARE(modes(base.filePath(name)), ownerOnly);
    }

    // A damaged file is written anew, and owner-only like any other write; the warning says so
    // instead of claiming the write failed.
    void damagedFileIsWrittenAnewOwnerOnly()
    {
        const QString path = dir_.filePath(QStringLiteral("settings.ini"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // A line without "=" cannot be parsed.
        file.write("[General]\nLanguage=german\na line that is no key and value\n");
        file.close();
        QVERIFY(QFile::setPermissions(path,
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("is damaged")));
        Settings s;
        // A changed setting: a save without one leaves the file as it is.
        s.stayOnTop = !s.stayOnTop;
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("was damaged; what could be read")));
        QVERIFY(s.saveGeneral());
        QCOMPARE(QFile::permissions(path)
                     & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                        | QFileDevice::WriteOther),
                 QFileDevice::Permissions());
        QVERIFY(QFileInfo(path).size() > 0);
        QVERIFY(QFile::remove(path));
    }

    void relativeDataDirBecomesAbsolute()
    {
        QTemporaryDir cwd;
        const QString old = QDir::currentPath();
        QVERIFY(QDir::setCurrent(cwd.path()));
        qputenv("ORVO_PROFILE_DATA_DIR", "rel/data");
        Settings s;
        qputenv("ORVO_PROFILE_DATA_DIR", QFile::encodeName(dir_.path()));
        QDir::setCurrent(old);
        QCOMPARE(s.dataDir,
                 QDir(cwd.path()).absoluteFilePath(QStringLiteral("rel/data")) + QLatin1Char('/'));
        QVERIFY(QFileInfo(s.dataDir).isDir());
    }
};

QTEST_GUILESS_MAIN(tst_Settings)
#include "tst_settings.moc"
