#include "services/workerthreads.h"
#include "settings/databaseconnection.h"
#include "settings/languageengine.h"
#include "settings/settings.h"
#include "settingsui/profilesdialog.h"
#include "support/modaldriver.h"
#include "support/testservers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QSqlDatabase>
#include <QSqlError>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <memory>

namespace QTest {
template<>
char* toString(const Profile& p)
{
    return qstrdup(qUtf8Printable(
        QStringLiteral("%1 kind %2 method %3 %4:%5 user %6 pass %7 socket %8 db %9 ssl %10 %11 "
                       "compress %12 monitor %13/%14 proxy %15 net %16 ask %17")
            .arg(p.name)
            .arg(qint32(p.dbType))
            .arg(p.connectionMethod)
            .arg(p.host)
            .arg(p.port)
            .arg(p.user, p.password, p.socket, p.database, p.sslMode, p.sslRootCert)
            .arg(p.compression)
            .arg(p.statusCheck)
            .arg(p.statusPeriod)
            .arg(p.profilerPort)
            .arg(p.networkConnections)
            .arg(p.interactPassword)));
}
} // namespace QTest

namespace {

Profile named(const QString& name, Engine kind = Engine::MySQL)
{
    Profile p;
    p.name = name;
    p.dbType = kind;
    if (kind == Engine::PostgreSQL) {
        p.port = 5432;
        p.user = QStringLiteral("postgres");
    }
    return p;
}

Profile serverProfile(Engine engine)
{
    Profile p = TestServers::profile(engine);
    p.name = engine == Engine::MariaDB ? QStringLiteral("maria") : QStringLiteral("pg");
    const QString database = TestServers::server(engine).database;
    p.database = database.isEmpty() ? QStringLiteral("postgres") : database;
    return p;
}

// The text the Qt SQL driver gives for the profile's failed opening, got the way any caller gets
// it.
QString driverError(const Profile& profile)
{
    const QString name = QStringLiteral("expected-") + QUuid::createUuid().toString();
    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(databaseDriver(profile), name);
        if (configureDatabase(db, profile, &error) && !db.open())
            error = db.lastError().text();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return error;
}

QStringList testConnections()
{
    QStringList names = QSqlDatabase::connectionNames();
    names.removeIf([](const QString& n) { return !n.startsWith(QLatin1String("profile-test-")); });
    return names;
}

// A port where nothing listens: bound, read back and released again.
quint16 closedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// The drivers give up after 5 s (connect_timeout, MYSQL_OPT_CONNECT_TIMEOUT and READ_TIMEOUT);
// the rest is slack for a loaded sanitizer build.
constexpr qint64 kSilentLimitMs = 12000;

// A connection test answers on the dialog's event loop: waits for its answer, and so for the boxes
// the answer opened (they run inside it), then checks that each expected box was seen.
#define WAIT_CONNECTION_TEST(driver)                                                               \
    do {                                                                                           \
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->testRunning(), int(kSilentLimitMs));                     \
        TESSIVO_VERIFY_MODALS(driver);                                                             \
    } while (false)

} // namespace

class tst_ProfilesDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<languageEngine> le;
    // Where the dialogs' connection tests are found while their threads run.
    WorkerThreads workers;
    std::unique_ptr<ProfilesDialog> dialog;

    QString text(const char* key) const { return le->profiles(QString::fromLatin1(key)); }

    template<class T>
    T* w(const char* name) const
    {
        T* widget = dialog->findChild<T*>(QString::fromLatin1(name));
        if (!widget)
            qWarning("no widget %s", name);
        return widget;
    }

    // Stores the profiles in memory and in settings.ini, then opens a dialog on them.
    void open(const QList<Profile>& profiles, int current = 0)
    {
        qDeleteAll(settings->profiles);
        settings->profiles.clear();
        for (const Profile& p : profiles)
            settings->profiles.append(new Profile(p));
        settings->currentProfile = current;
        QVERIFY(settings->saveProfiles());
        dialog = std::make_unique<ProfilesDialog>(le.get(), settings.get(), nullptr, &workers);
    }

    QByteArray fileBytes() const
    {
        QFile f(settings->settingsPath);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QStringList names() const
    {
        QStringList out;
        for (const Profile* p : std::as_const(settings->profiles))
            out.append(p->name);
        return out;
    }

    QStringList rowTexts() const
    {
        QStringList out;
        auto* list = w<QListWidget>("listProfiles");
        for (int i = 0; i < list->count(); ++i)
            out.append(list->item(i)->text());
        return out;
    }

    void selectEngine(Engine kind)
    {
        auto* box = w<QComboBox>("cbxDbType");
        box->setCurrentIndex(box->findData(qint32(kind)));
    }

    // Leaves the name field the way a user does: the field reports that editing finished.
    void finishName(const QString& value)
    {
        auto* edit = w<QLineEdit>("edName");
        edit->setText(value);
        emit edit->editingFinished();
    }

private slots:
    void init()
    {
        failOnUnexpectedWarnings();
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        qputenv("ORVO_PROFILE_DATA_DIR", QFile::encodeName(dir->path()));
        settings = std::make_unique<Settings>();
        le = std::make_unique<languageEngine>(settings.get());
        QVERIFY(le->loadLanguage(settings->language));
    }

    void cleanup()
    {
        dialog.reset();
        le.reset();
        settings.reset();
        dir.reset();
        qunsetenv("ORVO_PROFILE_DATA_DIR");
        QVERIFY(testConnections().isEmpty());
    }

    void formAtOpening()
    {
        open({named(QStringLiteral("only"))});
        QCOMPARE(dialog->windowTitle(), text("connections_title"));
        QVERIFY(!(dialog->windowFlags() & Qt::WindowContextHelpButtonHint));
        QCOMPARE(w<QTabWidget>("tabWidget")->currentIndex(), 0);
        QCOMPARE(w<QTabWidget>("tabWidget")->tabText(0), text("server_group"));
        QCOMPARE(w<QTabWidget>("tabWidget")->tabText(1), text("profiler_group"));
        QCOMPARE(w<QTabWidget>("tabWidget")->tabText(2), text("status_group"));
        for (int i = 0; i < 3; ++i)
            QVERIFY(!w<QTabWidget>("tabWidget")->tabIcon(i).isNull());
        QCOMPARE(w<QPushButton>("btnOK")->text(), QStringLiteral("OK"));
        QCOMPARE(w<QPushButton>("btnTest")->text(), text("test_btn"));
        QCOMPARE(w<QSpinBox>("sbPeriod")->suffix(), QLatin1Char(' ') + text("status_sec_str"));
        QCOMPARE(w<QSpinBox>("sbPeriod")->maximum(), 60);
        auto* engines = w<QComboBox>("cbxDbType");
        QCOMPARE(engines->count(), 3);
        QCOMPARE(engines->itemText(2), QStringLiteral("PostgreSQL"));
        QCOMPARE(engines->itemData(0).toInt(), 0);
        QCOMPARE(engines->itemData(1).toInt(), 1);
        QCOMPARE(engines->itemData(2).toInt(), 3);
        QCOMPARE(w<QComboBox>("cbxSslMode")->count(), 6);
        auto* methods = w<QComboBox>("cbxConMet");
        QCOMPARE(methods->count(), 2);
        QCOMPARE(methods->itemText(0), QStringLiteral("Standard TCP/IP"));
        QCOMPARE(methods->itemText(1), QStringLiteral("Local socket/Pipe"));
        QCOMPARE(w<QLineEdit>("edPass")->echoMode(), QLineEdit::Password);
        QCOMPARE(w<QLineEdit>("edName")->text(), QStringLiteral("only"));
        QCOMPARE(rowTexts(), QStringList {QStringLiteral("only")});
        QVERIFY(!w<QListWidget>("listProfiles")->item(0)->icon().isNull());
        QVERIFY(!w<QPushButton>("btnDelete")->isEnabled());
        QVERIFY(!w<QLabel>("damageNotice")->isVisibleTo(dialog.get()));
    }

    // A damaged settings.ini used to show one default profile and lose the stored ones at the
    // next OK; now the dialog shows the profiles that were read and says what happened.
    void damagedSettingsAreReported_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QStringList>("parts");
        QTest::newRow("count with a letter")
            << QByteArray("[Profiles]\nCountProfiles=3x\nProfile0\\Name=a\nProfile1\\Name=b\n"
                          "Profile2\\Name=c\n")
            << QStringList {"'a', 'b', 'c'"};
        QTest::newRow("a group that is no profile")
            << QByteArray("[Profiles]\nCountProfiles=1\nProfile0\\Name=a\nProfile3x\\Name=b\n")
            << QStringList {"'a'", "Profile3x"};
        QTest::newRow("nothing readable")
            << QByteArray("[Profiles]\nCountProfiles=2\nProfileX\\Name=a\n")
            << QStringList {"ProfileX"};
        QTest::newRow("broken syntax")
            << QByteArray("[Profiles]\nCountProfiles=1\nProfile0\\Name=a\n[Profiles\nstray\n")
            << QStringList {"'a'", "settings.ini.damaged"};
        // The notice named the two profiles kept but not that the file listed a third.
        QTest::newRow("a listed profile missing")
            << QByteArray("[Profiles]\nCountProfiles=3\nProfile0\\Name=a\nProfile1\\Name=b\n")
            << QStringList {"'a', 'b'", "The file listed 3 connection profiles; 2 were read."};
        QTest::newRow("count missing")
            << QByteArray("[Profiles]\nProfile0\\Name=a\n")
            << QStringList {"'a'", "did not say how many connection profiles it held; 1 were"};
        QTest::newRow("port out of range")
            << QByteArray("[Profiles]\nCountProfiles=1\nProfile0\\Name=a\n"
                          "Profile0\\Port=4294967297\n")
            << QStringList {"'a'", "Profile0/Port", "settings.ini.damaged"};
        QTest::newRow("name not UTF-8")
            << QByteArray("[Profiles]\nCountProfiles=1\nProfile0\\Name=caf\xE9\n")
            << QStringList {"Profile0/Name", "settings.ini.damaged"};
    }

    void damagedSettingsAreReported()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QStringList, parts);
        QFile file(settings->settingsPath);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(ini), ini.size());
        file.close();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("is damaged")));
        settings = std::make_unique<Settings>();
        le->settings = settings.get();

        const QString notice = ProfilesDialog::damageText(*settings, *le);
        QVERIFY(notice.startsWith(text("settings_damaged_str").section(QLatin1Char('%'), 0, 0)));
        QVERIFY2(notice.contains(QDir::toNativeSeparators(settings->settingsPath)),
                 qPrintable(notice));
        for (const QString& part : std::as_const(parts))
            QVERIFY2(notice.contains(part), qPrintable(notice));
        if (settings->damage.profilesRead == 0)
            QVERIFY(notice.contains(text("settings_damaged_none_str")));
        QVERIFY(!notice.contains(QLatin1String("no_translate")));

        dialog = std::make_unique<ProfilesDialog>(le.get(), settings.get());
        QVERIFY(w<QLabel>("damageNotice")->isVisibleTo(dialog.get()));
        QCOMPARE(w<QLabel>("damageNotice")->text(), notice);
        QCOMPARE(w<QListWidget>("listProfiles")->count(),
                 std::max(1, settings->damage.profilesRead));
        // A port that could not be used shows as needing one, not as a port of its own.
        if (settings->damage.damagedValues.contains(QLatin1String("Profile0/Port")))
            QCOMPARE(w<QSpinBox>("sbPort")->text(), text("port_needed_str"));
    }

    // Regression: with the damage notice above the profile, the PostgreSQL notice of the
    // profile's page was cut off mid-sentence. It is as tall as its text at its width.
    void postgresNoticeIsWholeBesideTheDamageNotice()
    {
        QFile file(settings->settingsPath);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const QByteArray ini("[Profiles]\nCountProfiles=3\nCurrentProfile=0\nProfile0\\Name=pg\n"
                             "Profile0\\DbType=3\nProfile0\\Port=99999999\n");
        QCOMPARE(file.write(ini), ini.size());
        file.close();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("is damaged")));
        settings = std::make_unique<Settings>();
        le->settings = settings.get();
        dialog = std::make_unique<ProfilesDialog>(le.get(), settings.get());
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        QVERIFY(w<QLabel>("damageNotice")->isVisible());
        auto* notice = w<QLabel>("pgNotice");
        QVERIFY(notice->isVisible());
        QTRY_VERIFY2(notice->height() >= notice->heightForWidth(notice->width()),
                     qPrintable(QStringLiteral("%1 < %2")
                                    .arg(notice->height())
                                    .arg(notice->heightForWidth(notice->width()))));
    }

    // A hand-written "[General]" value that the program's own "[%General]" overrode was dropped
    // without a word. The dialog tells it, naming the file and the keys, and calls nothing
    // damaged.
    void overriddenHandWrittenSettingsAreTold()
    {
        QFile file(settings->settingsPath);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const QByteArray ini("[General]\nAutoStart=false\nStayOnTop=true\n\n[%General]\n"
                             "AutoStart=true\nStayOnTop=true\n\n[Profiles]\nCountProfiles=1\n"
                             "CurrentProfile=0\nProfile0\\Name=a\n");
        QCOMPARE(file.write(ini), ini.size());
        file.close();
        settings = std::make_unique<Settings>();
        le->settings = settings.get();
        QVERIFY(!settings->damage.damaged());

        const QString notice = ProfilesDialog::damageText(*settings, *le);
        QCOMPARE(notice,
                 text("settings_general_shadowed_str")
                     .arg(QDir::toNativeSeparators(settings->settingsPath),
                          QStringLiteral("General/AutoStart")));
        dialog = std::make_unique<ProfilesDialog>(le.get(), settings.get());
        QVERIFY(w<QLabel>("damageNotice")->isVisibleTo(dialog.get()));
        QCOMPARE(w<QLabel>("damageNotice")->text(), notice);
    }

    // A read-only settings.ini lost what the user entered with only "Cannot write" on stderr, or
    // was replaced at OK without a word. The dialog says at once that a save failed, and again
    // when OK cannot save the profiles, naming the file and why; the confirmed profile is used
    // all the same and the file stays as the user left it.
    void unwritableSettingsAreTold()
    {
        TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
        open({named(QStringLiteral("first")), serverProfile(Engine::MariaDB)}, 0);
        dialog.reset();
        // The user's own file in the user's own folder, made read-only by the user: accepting
        // the dialog replaced it through a rename without a word.
        QVERIFY(QFile::setPermissions(
            dir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QVERIFY(QFile::setPermissions(settings->settingsPath, QFileDevice::ReadOwner));
        const QByteArray file = fileBytes();
        settings->stayOnTop = !settings->stayOnTop;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot write")));
        QVERIFY(!settings->saveGeneral());
        const QString told
            = languageEngine::text(le->errorTexts, QStringLiteral("settings_write_error"))
                  .arg(settings->writeError);
        QVERIFY2(told.contains(QDir::toNativeSeparators(settings->settingsPath))
                     && told.contains(QLatin1String("Permission denied")),
                 qPrintable(told));

        dialog = std::make_unique<ProfilesDialog>(le.get(), settings.get(), nullptr, &workers);
        QVERIFY(w<QLabel>("damageNotice")->isVisibleTo(dialog.get()));
        QCOMPARE(w<QLabel>("damageNotice")->text(), told);

        w<QListWidget>("listProfiles")->setCurrentRow(1);
        ModalDriver driver;
        driver.expectBox(QMessageBox::Warning,
                         languageEngine::text(le->errorTexts, QStringLiteral("error_str")), told);
        QSignalSpy accepted(dialog.get(), &QDialog::accepted);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot write")));
        w<QPushButton>("btnOK")->click();
        WAIT_CONNECTION_TEST(driver);
        QCOMPARE(accepted.size(), 1);
        QCOMPARE(settings->currentProfile, 1);
        QCOMPARE(fileBytes(), file);
        // Owner, group and others; the "user" flags tell what this process may do.
        QCOMPARE(QFile::permissions(settings->settingsPath) & QFileDevice::Permissions(0xf0ff),
                 QFileDevice::Permissions(QFileDevice::ReadOwner));
    }

    // A profile name of 300 characters was accepted and saved, then read at the next start as
    // damage: emptied, the file copied, a notice; so was a password of 21,846 characters of three
    // UTF-8 bytes each. The dialog takes no more of a text than the reader keeps, typed or pasted,
    // counted alike, and what it saves reads back whole.
    void textsStopWhereTheReaderStops_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("limit");
        QTest::newRow("name") << "edName" << int(kMaxProfileNameLength);
        QTest::newRow("host") << "edHost" << int(kMaxHostLength);
        QTest::newRow("user") << "edUser" << int(kMaxIdentifierLength);
        QTest::newRow("database") << "edDatabase" << int(kMaxIdentifierLength);
        QTest::newRow("socket") << "edSocket" << int(kMaxPathLength);
        QTest::newRow("root certificate") << "edSslRootCert" << int(kMaxPathLength);
        QTest::newRow("password") << "edPass" << int(kMaxPasswordLength);
    }

    void textsStopWhereTheReaderStops()
    {
        QFETCH(QString, field);
        QFETCH(int, limit);
        open({named(QStringLiteral("first")), named(QStringLiteral("second"))}, 0);
        auto* edit = dialog->findChild<QLineEdit*>(field);
        QVERIFY(edit);
        // At the limit in characters of three UTF-8 bytes, then one typed and a long text pasted
        // past it.
        const QString atLimit(limit, QChar(0x20ac));
        edit->setText(atLimit);
        QCOMPARE(edit->text(), atLimit);
        edit->setFocus();
        edit->end(false);
        QTest::keyClick(edit, Qt::Key_Y);
        edit->insert(QString(300, QLatin1Char('z')));
        QCOMPARE(edit->text(), atLimit);
        const QString typed(limit + 45, QChar(0x4e2d));
        edit->setText(typed);
        QCOMPARE(edit->text(), typed.first(limit));

        // Written back by a row change and saved as OK saves: the next start reads it whole.
        w<QListWidget>("listProfiles")->setCurrentRow(1);
        QVERIFY(settings->saveProfiles());
        Settings reread;
        QCOMPARE(reread.damage.damagedValues, QStringList());
        QVERIFY(!reread.damage.any());
        QCOMPARE(reread.profiles.size(), 2);
        const Profile& kept = *reread.profiles.at(0);
        const QMap<QString, QString> stored
            = {{"edName", kept.name},     {"edHost", kept.host},
               {"edUser", kept.user},     {"edDatabase", kept.database},
               {"edSocket", kept.socket}, {"edSslRootCert", kept.sslRootCert},
               {"edPass", kept.password}};
        QVERIFY(stored.contains(field));
        QCOMPARE(stored.value(field), typed.first(limit));
    }

    void opensOnTheCurrentProfile()
    {
        open({named(QStringLiteral("a")), named(QStringLiteral("b")), named(QStringLiteral("c"))},
             2);
        QCOMPARE(w<QListWidget>("listProfiles")->currentRow(), 2);
        QCOMPARE(w<QLineEdit>("edName")->text(), QStringLiteral("c"));
    }

    // A listener takes 16-bit ports; the form once allowed 99999, which a listener would wrap.
    void portsStopAt65535_data()
    {
        QTest::addColumn<int>("typed");
        QTest::addColumn<int>("stored");
        QTest::newRow("zero") << 0 << 0;
        QTest::newRow("largest port") << 65535 << 65535;
        QTest::newRow("one past") << 65536 << 65535;
        QTest::newRow("five digits") << 99999 << 65535;
    }
    void portsStopAt65535()
    {
        QFETCH(int, typed);
        QFETCH(int, stored);
        open({named(QStringLiteral("a")), named(QStringLiteral("b"))});
        QCOMPARE(w<QSpinBox>("sbPort")->maximum(), 65535);
        QCOMPARE(w<QSpinBox>("sbProfPort")->maximum(), 65535);
        w<QSpinBox>("sbPort")->setValue(typed);
        w<QSpinBox>("sbProfPort")->setValue(typed);
        w<QListWidget>("listProfiles")->setCurrentRow(1);
        QCOMPARE(settings->profiles.at(0)->port, quint32(stored));
        QCOMPARE(settings->profiles.at(0)->profilerPort, quint32(stored));
    }

    void storedPortBeyond16BitsShowsTheLargest()
    {
        Profile p = named(QStringLiteral("a"));
        p.port = 70000;
        p.profilerPort = 99999;
        open({p});
        QCOMPARE(w<QSpinBox>("sbPort")->value(), 65535);
        QCOMPARE(w<QSpinBox>("sbProfPort")->value(), 65535);
    }

    void deleteEnabledOnlyWithTwoOrMore()
    {
        open({named(QStringLiteral("Unknown"))});
        auto* del = w<QPushButton>("btnDelete");
        QVERIFY(!del->isEnabled());
        w<QPushButton>("btnNew")->click();
        QVERIFY(del->isEnabled());
        ModalDriver driver;
        driver.expectBox(QMessageBox::Question, text("delete_question_title"),
                         text("delete_question_str") + QStringLiteral(" 'Unknown_2'?"),
                         QMessageBox::Yes);
        del->click();
        TESSIVO_VERIFY_MODALS(driver);
        QVERIFY(!del->isEnabled());
        QCOMPARE(names(), QStringList {QStringLiteral("Unknown")});
    }

    void newProfileNumbers_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QStringList>("created");
        const auto l = [](std::initializer_list<const char*> items) {
            QStringList out;
            for (const char* s : items)
                out.append(QString::fromLatin1(s));
            return out;
        };
        QTest::newRow("default only") << l({"Unknown"}) << l({"Unknown_2", "Unknown_3"});
        QTest::newRow("2 and 9") << l({"Unknown_2", "Unknown_9"}) << l({"Unknown_10"});
        QTest::newRow("1 alone") << l({"Unknown_1"}) << l({"Unknown_2"});
        QTest::newRow("inside a name") << l({"xUnknown_7b"}) << l({"Unknown_8"});
        QTest::newRow("first match only") << l({"Unknown_3 Unknown_40"}) << l({"Unknown_4"});
        QTest::newRow("beyond 32 bits") << l({"Unknown_2147483648"}) << l({"Unknown_2"});
        QTest::newRow("largest 32-bit")
            << l({"Unknown_2147483646"}) << l({"Unknown_2147483647", "Unknown_2"});
        // The largest number leaves none above it: New takes the smallest free one rather than
        // wrapping to a negative number.
        QTest::newRow("no number above")
            << l({"Unknown_2147483647", "Unknown_2"}) << l({"Unknown_3", "Unknown_4"});
    }
    void newProfileNumbers()
    {
        QFETCH(QStringList, existing);
        QFETCH(QStringList, created);
        QList<Profile> profiles;
        for (const QString& n : existing)
            profiles.append(named(n));
        open(profiles);
        for (const QString& expected : created) {
            w<QPushButton>("btnNew")->click();
            QCOMPARE(names().constLast(), expected);
            QCOMPARE(rowTexts().constLast(), expected);
            QCOMPARE(w<QListWidget>("listProfiles")->currentRow(), names().size() - 1);
            QCOMPARE(w<QLineEdit>("edName")->text(), expected);
            QCOMPARE(w<QSpinBox>("sbPort")->value(), 3306);
        }
        QStringList all = names();
        all.removeDuplicates();
        QCOMPARE(all.size(), names().size());
    }

    // A name typed but not yet written back was ignored by the numbering, so New could create a
    // second profile of the same name.
    void newProfileCountsTheTypedName()
    {
        open({named(QStringLiteral("Unknown"))});
        w<QLineEdit>("edName")->setText(QStringLiteral("Unknown_2"));
        w<QPushButton>("btnNew")->click();
        QCOMPARE(names(), (QStringList {QStringLiteral("Unknown_2"), QStringLiteral("Unknown_3")}));
    }

    void rename_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("warned");
        QTest::addColumn<QString>("kept");
        QTest::newRow("another's name") << "beta" << true << "alpha";
        QTest::newRow("other letter case") << "Beta" << false << "Beta";
        QTest::newRow("empty") << "" << false << "alpha";
        QTest::newRow("blank kept untrimmed") << " gamma " << false << " gamma ";
    }
    void rename()
    {
        QFETCH(QString, typed);
        QFETCH(bool, warned);
        QFETCH(QString, kept);
        open({named(QStringLiteral("alpha")), named(QStringLiteral("beta"))});
        // Typed but never written back: the stored name is what comes back.
        w<QLineEdit>("edName")->setText(QStringLiteral("typed-only"));
        QCOMPARE(rowTexts().constFirst(), QStringLiteral("typed-only"));
        ModalDriver driver;
        if (warned)
            driver.expectBox(QMessageBox::Warning, text("exists_error_title"),
                             text("exists_error_str"));
        finishName(typed);
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(driver.handledCount(), warned ? 1 : 0);
        QCOMPARE(w<QLineEdit>("edName")->text(), kept);
        QCOMPARE(rowTexts().constFirst(), kept);
        w<QListWidget>("listProfiles")->setCurrentRow(1);
        QCOMPARE(settings->profiles.at(0)->name, kept);
    }

    void emptyHostComesBack()
    {
        Profile p = named(QStringLiteral("a"));
        p.host = QStringLiteral("db.local");
        open({p, named(QStringLiteral("b"))});
        auto* host = w<QLineEdit>("edHost");
        host->setText(QStringLiteral("typed.local"));
        host->clear();
        emit host->editingFinished();
        QCOMPARE(host->text(), QStringLiteral("db.local"));
    }

    void engineSwitch_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("pgPort");
        QTest::addColumn<QString>("pgUser");
        QTest::addColumn<int>("backPort");
        QTest::addColumn<QString>("backUser");
        QTest::newRow("defaults") << 3306 << "root" << 5432 << "postgres" << 3306 << "root";
        QTest::newRow("other port") << 3307 << "root" << 3307 << "postgres" << 3307 << "root";
        QTest::newRow("user letter case") << 3306 << "Root" << 5432 << "Root" << 3306 << "Root";
        QTest::newRow("other user") << 3306 << "app" << 5432 << "app" << 3306 << "app";
        QTest::newRow("pg port on mysql")
            << 5432 << "postgres" << 5432 << "postgres" << 3306 << "root";
    }
    void engineSwitch()
    {
        QFETCH(int, port);
        QFETCH(QString, user);
        QFETCH(int, pgPort);
        QFETCH(QString, pgUser);
        QFETCH(int, backPort);
        QFETCH(QString, backUser);
        Profile p = named(QStringLiteral("a"));
        p.port = quint32(port);
        p.user = user;
        open({p});
        QCOMPARE(w<QSpinBox>("sbPort")->value(), port); // showing never swaps
        selectEngine(Engine::PostgreSQL);
        QCOMPARE(w<QSpinBox>("sbPort")->value(), pgPort);
        QCOMPARE(w<QLineEdit>("edUser")->text(), pgUser);
        selectEngine(Engine::MariaDB);
        QCOMPARE(w<QSpinBox>("sbPort")->value(), backPort);
        QCOMPARE(w<QLineEdit>("edUser")->text(), backUser);
    }

    void showingNeverSwaps()
    {
        Profile pg = named(QStringLiteral("pg"), Engine::PostgreSQL);
        pg.port = 3306;
        pg.user = QStringLiteral("root");
        Profile my = named(QStringLiteral("my"));
        my.port = 5432;
        my.user = QStringLiteral("postgres");
        open({pg, my});
        QCOMPARE(w<QSpinBox>("sbPort")->value(), 3306);
        QCOMPARE(w<QLineEdit>("edUser")->text(), QStringLiteral("root"));
        w<QListWidget>("listProfiles")->setCurrentRow(1);
        QCOMPARE(w<QSpinBox>("sbPort")->value(), 5432);
        QCOMPARE(w<QLineEdit>("edUser")->text(), QStringLiteral("postgres"));
        w<QListWidget>("listProfiles")->setCurrentRow(0);
        QCOMPARE(*settings->profiles.at(0), pg);
        QCOMPARE(*settings->profiles.at(1), my);
    }

    void postgresForcesTcp()
    {
        Profile p = named(QStringLiteral("a"));
        p.connectionMethod = 1;
        p.compression = true;
        open({p});
        const auto shown
            = [this](const char* name) { return w<QWidget>(name)->isVisibleTo(dialog.get()); };
        QCOMPARE(w<QComboBox>("cbxConMet")->currentIndex(), 1);
        QVERIFY(!shown("edDatabase") && !shown("cbxSslMode") && !shown("pgNotice"));
        QVERIFY(shown("edSocket") && shown("lblSocket"));
        QVERIFY(w<QCheckBox>("chbCompress")->isEnabled());

        selectEngine(Engine::PostgreSQL);
        QCOMPARE(w<QComboBox>("cbxConMet")->currentIndex(), 0);
        QVERIFY(!w<QComboBox>("cbxConMet")->isEnabled());
        QVERIFY(!w<QCheckBox>("chbCompress")->isEnabled());
        QVERIFY(!shown("edSocket") && !shown("lblSocket"));
        for (const char* name : {"lblDatabase", "edDatabase", "lblSslMode", "cbxSslMode",
                                 "lblSslRootCert", "edSslRootCert", "pgNotice"})
            QVERIFY2(shown(name), name);
        QVERIFY(w<QSpinBox>("sbPort")->isEnabled());

        selectEngine(Engine::MySQL);
        QVERIFY(w<QComboBox>("cbxConMet")->isEnabled());
        QVERIFY(shown("edSocket"));
        QVERIFY(!shown("edDatabase"));
    }

    void postgresRowsLaidOutAtOnce_data()
    {
        QTest::addColumn<Engine>("from");
        QTest::addColumn<bool>("byRow");
        QTest::newRow("MySQL switched to PostgreSQL") << Engine::MySQL << false;
        QTest::newRow("MariaDB switched to PostgreSQL") << Engine::MariaDB << false;
        QTest::newRow("PostgreSQL profile picked after a MySQL one") << Engine::MySQL << true;
        QTest::newRow("PostgreSQL profile picked after a MariaDB one") << Engine::MariaDB << true;
    }

    // The rows a PostgreSQL profile shows appeared only after the dialog had sized itself: the
    // first time PostgreSQL was chosen the notice was cut and "Use compression" pushed off the
    // page.
    void postgresRowsLaidOutAtOnce()
    {
        QFETCH(Engine, from);
        QFETCH(bool, byRow);
        open({named(QStringLiteral("a"), from), named(QStringLiteral("pg"), Engine::PostgreSQL)});
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        if (byRow)
            w<QListWidget>("listProfiles")->setCurrentRow(1);
        else
            selectEngine(Engine::PostgreSQL);
        QCoreApplication::processEvents();
        auto* page = w<QWidget>("tab");
        QVERIFY(page->isVisible());
        const QRect inside = page->contentsRect();
        // Fully inside the page, tall enough for their wrapped text, and apart from each other.
        QList<QWidget*> rows;
        for (const char* name : {"lblSslMode", "cbxSslMode", "lblSslRootCert", "edSslRootCert",
                                 "pgNotice", "chbInterPass", "chbCompress"}) {
            auto* widget = w<QWidget>(name);
            QVERIFY2(widget->isVisible(), name);
            const QRect box(widget->mapTo(page, QPoint(0, 0)), widget->size());
            QVERIFY2(inside.contains(box), name);
            const int needed = widget->hasHeightForWidth() ? widget->heightForWidth(box.width())
                                                           : widget->minimumSizeHint().height();
            QVERIFY2(box.height() >= needed, name);
            for (QWidget* other : std::as_const(rows)) {
                const QRect otherBox(other->mapTo(page, QPoint(0, 0)), other->size());
                QVERIFY2(!box.intersects(otherBox), name);
            }
            if (qstrcmp(name, "pgNotice") == 0 || qstrncmp(name, "chb", 3) == 0)
                rows.append(widget);
        }
        auto* notice = w<QLabel>("pgNotice");
        QVERIFY(notice->wordWrap());
        QVERIFY(!notice->text().isEmpty());
    }

    void socketMethod()
    {
        Profile p = named(QStringLiteral("a"));
        p.port = 3310;
        open({p});
        auto* method = w<QComboBox>("cbxConMet");
        QVERIFY(!w<QLineEdit>("edSocket")->isEnabled());
        method->setCurrentIndex(1);
        QVERIFY(!w<QSpinBox>("sbPort")->isEnabled());
        QCOMPARE(w<QSpinBox>("sbPort")->value(), 3306);
        QVERIFY(w<QLineEdit>("edSocket")->isEnabled());
        method->setCurrentIndex(0);
        QVERIFY(w<QSpinBox>("sbPort")->isEnabled());
        QCOMPARE(w<QSpinBox>("sbPort")->value(), 3306);
        QVERIFY(!w<QLineEdit>("edSocket")->isEnabled());
    }

    void storedSocketProfileKeepsItsPort()
    {
        Profile p = named(QStringLiteral("a"));
        p.connectionMethod = 1;
        p.port = 3310;
        open({named(QStringLiteral("b")), p});
        w<QListWidget>("listProfiles")->setCurrentRow(1);
        QCOMPARE(w<QSpinBox>("sbPort")->value(), 3310);
        QVERIFY(!w<QSpinBox>("sbPort")->isEnabled());
    }

    void perconaKeepsItsKind_data()
    {
        QTest::addColumn<QList<Engine>>("chosen");
        QTest::addColumn<Engine>("stored");
        QTest::newRow("left as MySQL") << QList<Engine> {} << Engine::Percona;
        QTest::newRow("MariaDB chosen") << QList<Engine> {Engine::MariaDB} << Engine::MariaDB;
        QTest::newRow("PostgreSQL chosen")
            << QList<Engine> {Engine::PostgreSQL} << Engine::PostgreSQL;
        QTest::newRow("away and back to MySQL")
            << QList<Engine> {Engine::MariaDB, Engine::MySQL} << Engine::Percona;
    }
    void perconaKeepsItsKind()
    {
        QFETCH(QList<Engine>, chosen);
        QFETCH(Engine, stored);
        open({named(QStringLiteral("percona"), Engine::Percona), named(QStringLiteral("b"))});
        QCOMPARE(w<QComboBox>("cbxDbType")->currentData().toInt(), 0);
        for (Engine kind : chosen)
            selectEngine(kind);
        w<QListWidget>("listProfiles")->setCurrentRow(1);
        QCOMPARE(settings->profiles.at(0)->dbType, stored);
    }

    void everyFieldIsWrittenBack()
    {
        open({named(QStringLiteral("a")), named(QStringLiteral("b"))});
        selectEngine(Engine::PostgreSQL);
        w<QLineEdit>("edName")->setText(QStringLiteral(" name "));
        w<QLineEdit>("edHost")->setText(QStringLiteral("db.example"));
        w<QSpinBox>("sbPort")->setValue(6543);
        w<QLineEdit>("edUser")->setText(QStringLiteral("u"));
        w<QLineEdit>("edPass")->setText(QStringLiteral(" p w "));
        w<QLineEdit>("edDatabase")->setText(QStringLiteral("  shop  "));
        w<QComboBox>("cbxSslMode")->setCurrentIndex(5);
        w<QLineEdit>("edSslRootCert")->setText(QStringLiteral(" /ca.pem "));
        w<QLineEdit>("edSocket")->setText(QStringLiteral("/tmp/s"));
        w<QCheckBox>("chbSCheck")->click();
        w<QSpinBox>("sbPeriod")->setValue(60);
        w<QSpinBox>("sbProfPort")->setValue(4041);
        w<QCheckBox>("chbNet")->click();
        w<QListWidget>("listProfiles")->setCurrentRow(1);

        Profile expected = named(QStringLiteral(" name "), Engine::PostgreSQL);
        expected.host = QStringLiteral("db.example");
        expected.port = 6543;
        expected.user = QStringLiteral("u");
        expected.password = QStringLiteral(" p w ");
        expected.database = QStringLiteral("shop");
        expected.sslMode = QStringLiteral("verify-full");
        expected.sslRootCert = QStringLiteral("/ca.pem");
        expected.socket = QStringLiteral("/tmp/s");
        expected.statusCheck = false;
        expected.statusPeriod = 60;
        expected.profilerPort = 4041;
        expected.networkConnections = true;
        QCOMPARE(*settings->profiles.at(0), expected);
        QCOMPARE(rowTexts().constFirst(), QStringLiteral(" name "));
    }

    void monitorAndPasswordBoxes()
    {
        Profile p = named(QStringLiteral("a"));
        p.password = QStringLiteral("secret");
        open({p});
        auto* pass = w<QLineEdit>("edPass");
        QCOMPARE(pass->text(), QStringLiteral("secret"));
        w<QCheckBox>("chbInterPass")->click();
        QVERIFY(!pass->isEnabled());
        QVERIFY(pass->text().isEmpty());
        pass->setText(QStringLiteral("x"));
        w<QCheckBox>("chbInterPass")->click();
        QVERIFY(pass->isEnabled());
        QVERIFY(pass->text().isEmpty());

        QVERIFY(w<QSpinBox>("sbPeriod")->isEnabled());
        w<QCheckBox>("chbSCheck")->click();
        QVERIFY(!w<QSpinBox>("sbPeriod")->isEnabled());
        w<QCheckBox>("chbSCheck")->click();
        QVERIFY(w<QSpinBox>("sbPeriod")->isEnabled());
    }

    void interactiveProfileShowsNoPassword()
    {
        Profile p = named(QStringLiteral("a"));
        p.interactPassword = true;
        p.password = QStringLiteral("typed at a prompt");
        open({p});
        QVERIFY(!w<QLineEdit>("edPass")->isEnabled());
        QVERIFY(w<QLineEdit>("edPass")->text().isEmpty());
    }

    void deleteAnswer_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<QString>("shown");
        QTest::newRow("first") << 0 << true << QStringList {"b", "c"} << "b";
        QTest::newRow("middle") << 1 << true << QStringList {"a", "c"} << "a";
        QTest::newRow("last") << 2 << true << QStringList {"a", "b"} << "b";
        QTest::newRow("no") << 1 << false << QStringList {"a", "b", "c"} << "b";
    }
    void deleteAnswer()
    {
        QFETCH(int, row);
        QFETCH(bool, yes);
        QFETCH(QStringList, left);
        QFETCH(QString, shown);
        open({named(QStringLiteral("a")), named(QStringLiteral("b")), named(QStringLiteral("c"))},
             row);
        ModalDriver driver;
        driver.expectBox(QMessageBox::Question, text("delete_question_title"),
                         text("delete_question_str") + QStringLiteral(" '")
                             + QString(QLatin1Char(char('a' + row))) + QStringLiteral("'?"),
                         yes ? QMessageBox::Yes : QMessageBox::No);
        w<QPushButton>("btnDelete")->click();
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(names(), left);
        QCOMPARE(rowTexts(), left);
        QCOMPARE(w<QLineEdit>("edName")->text(), shown);
        QVERIFY(w<QPushButton>("btnDelete")->isEnabled());
    }

    // Removing the first row announced the new current row by its index before the removal, so
    // the form went on writing into the neighbour of the profile it showed.
    void deletingTheFirstRowKeepsEditsOnTheShownProfile()
    {
        Profile a = named(QStringLiteral("a"));
        Profile b = named(QStringLiteral("b"));
        b.host = QStringLiteral("b.host");
        Profile c = named(QStringLiteral("c"));
        c.host = QStringLiteral("c.host");
        open({a, b, c}, 0);
        ModalDriver driver;
        driver.expectBox(QMessageBox::Question, text("delete_question_title"),
                         text("delete_question_str") + QStringLiteral(" 'a'?"), QMessageBox::Yes);
        w<QPushButton>("btnDelete")->click();
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(w<QListWidget>("listProfiles")->currentRow(), 0);
        QCOMPARE(w<QLineEdit>("edHost")->text(), QStringLiteral("b.host"));
        w<QLineEdit>("edHost")->setText(QStringLiteral("edited.host"));
        w<QListWidget>("listProfiles")->setCurrentRow(1);
        QCOMPARE(settings->profiles.at(0)->name, QStringLiteral("b"));
        QCOMPARE(settings->profiles.at(0)->host, QStringLiteral("edited.host"));
        QCOMPARE(settings->profiles.at(1)->host, QStringLiteral("c.host"));
        QCOMPARE(w<QLineEdit>("edHost")->text(), QStringLiteral("c.host"));
    }

    // Cancel once re-read settings.ini, which dropped what memory held beyond the file (a
    // password typed at a prompt); now it restores memory exactly and never writes the file.
    void cancelRestoresEverything_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("close button") << 0;
        QTest::newRow("escape") << 1;
        QTest::newRow("window closed") << 2;
    }
    void cancelRestoresEverything()
    {
        QFETCH(int, how);
        Profile a = named(QStringLiteral("a"));
        a.password = QStringLiteral("stored");
        Profile b = named(QStringLiteral("b"), Engine::PostgreSQL);
        b.interactPassword = true;
        open({a, b}, 1);
        // What a previous OK left in memory only: the prompt's password.
        settings->profiles.at(1)->password = QStringLiteral("from the prompt");
        dialog = std::make_unique<ProfilesDialog>(le.get(), settings.get());
        QList<Profile> before;
        for (const Profile* p : std::as_const(settings->profiles))
            before.append(*p);
        const QByteArray file = fileBytes();
        QVERIFY(!file.isEmpty());

        w<QLineEdit>("edHost")->setText(QStringLiteral("changed"));
        w<QPushButton>("btnNew")->click();
        w<QLineEdit>("edUser")->setText(QStringLiteral("nobody"));
        w<QListWidget>("listProfiles")->setCurrentRow(0);
        ModalDriver driver;
        driver.expectBox(QMessageBox::Question, text("delete_question_title"),
                         text("delete_question_str") + QStringLiteral(" 'a'?"), QMessageBox::Yes);
        w<QPushButton>("btnDelete")->click();
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(settings->profiles.size(), 2);

        QSignalSpy rejected(dialog.get(), &QDialog::rejected);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        if (how == 0)
            w<QPushButton>("btnClose")->click();
        else if (how == 1)
            QTest::keyClick(dialog.get(), Qt::Key_Escape);
        else
            dialog->close();
        QCOMPARE(rejected.size(), 1);
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        QCOMPARE(settings->profiles.size(), before.size());
        for (int i = 0; i < before.size(); ++i)
            QCOMPARE(*settings->profiles.at(i), before.at(i));
        QCOMPARE(settings->currentProfile, 1);
        QCOMPARE(fileBytes(), file);
    }

    // A refused connection: OK and a double-click show the driver's text alone and save nothing;
    // Test shows it under the failure text.
    void refusedConnection_data()
    {
        QTest::addColumn<Engine>("kind");
        QTest::addColumn<int>("how");
        QTest::newRow("mysql test") << Engine::MariaDB << 0;
        QTest::newRow("mysql ok") << Engine::MariaDB << 1;
        QTest::newRow("postgres test") << Engine::PostgreSQL << 0;
        QTest::newRow("postgres ok") << Engine::PostgreSQL << 1;
        QTest::newRow("double-click") << Engine::MariaDB << 2;
    }
    void refusedConnection()
    {
        QFETCH(Engine, kind);
        QFETCH(int, how);
        Profile p = named(QStringLiteral("refused"), kind);
        p.port = closedPort();
        QVERIFY(p.port != 0);
        open({named(QStringLiteral("first")), p}, how == 2 ? 0 : 1);
        const QByteArray file = fileBytes();
        const QString error = driverError(p);
        QVERIFY(!error.isEmpty());

        ModalDriver driver;
        driver.expectBox(QMessageBox::Critical, text("test_title"),
                         how == 0 ? text("test_failed_str") + QStringLiteral("\n\n") + error
                                  : error);
        QSignalSpy accepted(dialog.get(), &QDialog::accepted);
        if (how == 0) {
            w<QPushButton>("btnTest")->click();
        } else if (how == 1) {
            w<QPushButton>("btnOK")->click();
        } else {
            auto* list = w<QListWidget>("listProfiles");
            list->setCurrentRow(1);
            emit list->itemDoubleClicked(list->item(1));
        }
        WAIT_CONNECTION_TEST(driver);
        QCOMPARE(accepted.size(), 0);
        QCOMPARE(fileBytes(), file);
        QVERIFY(testConnections().isEmpty());
    }

    void invalidSslOptionsAreReported()
    {
        Profile p = named(QStringLiteral("pg"), Engine::PostgreSQL);
        p.sslRootCert = QStringLiteral("/a;sslmode=disable");
        open({p});
        ModalDriver driver;
        driver.expectBox(QMessageBox::Critical, text("test_title"),
                         text("test_failed_str")
                             + QStringLiteral("\n\nInvalid PostgreSQL SSL options"));
        w<QPushButton>("btnTest")->click();
        WAIT_CONNECTION_TEST(driver);
    }

    // A server that accepts the TCP connection and never speaks: the click returns at once, the
    // dialog takes no input while the test runs, and the test ends within the drivers' time-outs.
    void silentServerEndsWithinTheTimeout_data()
    {
        QTest::addColumn<Engine>("kind");
        QTest::newRow("mysql") << Engine::MariaDB;
        QTest::newRow("postgres") << Engine::PostgreSQL;
    }
    void silentServerEndsWithinTheTimeout()
    {
        QFETCH(Engine, kind);
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        Profile p = named(QStringLiteral("silent"), kind);
        p.port = silent.serverPort();
        open({p});

        ModalDriver driver;
        driver.expectBox(QMessageBox::Critical, text("test_title"),
                         QRegularExpression(QRegularExpression::escape(text("test_failed_str")
                                                                       + QStringLiteral("\n\n"))
                                                + QStringLiteral(".+"),
                                            QRegularExpression::DotMatchesEverythingOption));
        QSignalSpy tested(dialog.get(), &ProfilesDialog::connectionTested);
        w<QPushButton>("btnTest")->click();
        QVERIFY(dialog->testRunning());
        QVERIFY(!dialog->isEnabled());
        WAIT_CONNECTION_TEST(driver);
        QCOMPARE(tested.size(), 1);
        QCOMPARE(tested.first().at(0).toBool(), false);
        QVERIFY(dialog->isEnabled());
        QTRY_COMPARE(workers.count(), 0);
    }

    // Regression: the connection test ran in a nested event loop inside the button's click, so
    // every queued call and timer of the program ran from inside the dialog's slot while the
    // driver waited. Now the click only starts the test; closing the dialog meanwhile drops the
    // test, whose answer is never shown, and its thread ends once the driver has given up.
    void connectionTestRunsWithoutANestedEventLoop_data()
    {
        QTest::addColumn<Engine>("kind");
        QTest::addColumn<bool>("viaOk");
        QTest::newRow("mysql test") << Engine::MariaDB << false;
        QTest::newRow("mysql ok") << Engine::MariaDB << true;
        QTest::newRow("postgres test") << Engine::PostgreSQL << false;
        QTest::newRow("postgres ok") << Engine::PostgreSQL << true;
    }
    void connectionTestRunsWithoutANestedEventLoop()
    {
        QFETCH(Engine, kind);
        QFETCH(bool, viaOk);
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        Profile p = named(QStringLiteral("silent"), kind);
        p.port = silent.serverPort();
        open({p});
        const QByteArray file = fileBytes();

        const int levelBefore = QThread::currentThread()->loopLevel();
        int levelInside = -1;
        QTimer::singleShot(0, this, [&] { levelInside = QThread::currentThread()->loopLevel(); });
        ModalDriver driver; // no box may open
        QSignalSpy accepted(dialog.get(), &QDialog::accepted);
        QSignalSpy tested(dialog.get(), &ProfilesDialog::connectionTested);
        w<QPushButton>(viaOk ? "btnOK" : "btnTest")->click();
        // Nothing ran while the click was handled; the test is still waiting for the server.
        QCOMPARE(levelInside, -1);
        QVERIFY(dialog->testRunning());
        QCOMPARE(workers.count(), 1);
        QTRY_VERIFY(silent.hasPendingConnections());
        QCOMPARE(levelInside, levelBefore);

        dialog->reject();
        QVERIFY(!dialog->testRunning());
        QVERIFY(dialog->isEnabled());
        std::unique_ptr<QTcpSocket> held(silent.nextPendingConnection());
        held->abort();
        QTRY_COMPARE_WITH_TIMEOUT(workers.count(), 0, int(kSilentLimitMs));
        QCOMPARE(tested.size(), 0);
        QCOMPARE(accepted.size(), 0);
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(driver.handledCount(), 0);
        QCOMPARE(fileBytes(), file);
        QVERIFY(testConnections().isEmpty());
    }

    void goodCredentials_data()
    {
        QTest::addColumn<Engine>("engine");
        QTest::addColumn<int>("method");
        QTest::newRow("mariadb tcp") << Engine::MariaDB << 0;
        QTest::newRow("mariadb socket") << Engine::MariaDB << 1;
        QTest::newRow("postgres") << Engine::PostgreSQL << 0;
    }
    void goodCredentials()
    {
        QFETCH(Engine, engine);
        QFETCH(int, method);
        const Engine e = engine;
        TESSIVO_REQUIRE_SERVER(e);
        Profile server = serverProfile(e);
        server.connectionMethod = method;
        open({named(QStringLiteral("first")), server}, 0);
        w<QListWidget>("listProfiles")->setCurrentRow(1);
        if (method == 1) // the socket needs no port; the stored one is kept
            QVERIFY(!w<QSpinBox>("sbPort")->isEnabled());
        ModalDriver driver;
        driver.expectBox(QMessageBox::Information, text("test_title"), text("test_success_str"));
        w<QPushButton>("btnTest")->click();
        WAIT_CONNECTION_TEST(driver);
        QVERIFY(testConnections().isEmpty());

        QSignalSpy accepted(dialog.get(), &QDialog::accepted);
        w<QPushButton>("btnOK")->click();
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, int(kSilentLimitMs));
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QCOMPARE(settings->currentProfile, 1);

        QSettings ini(settings->settingsPath, QSettings::IniFormat);
        QCOMPARE(ini.value(QStringLiteral("Profiles/CountProfiles")).toInt(), 2);
        QCOMPARE(ini.value(QStringLiteral("Profiles/CurrentProfile")).toInt(), 1);
        QCOMPARE(ini.value(QStringLiteral("Profiles/Profile1/Password")).toString(),
                 settings->encodeStr(server.password));
        Settings reread;
        QCOMPARE(reread.profiles.size(), 2);
        QCOMPARE(reread.currentProfile, 1);
        QCOMPARE(*reread.profiles.at(1), server);
        QVERIFY(testConnections().isEmpty());
    }

    void badPassword_data()
    {
        QTest::addColumn<Engine>("engine");
        QTest::addColumn<bool>("viaOk");
        QTest::newRow("mariadb test") << Engine::MariaDB << false;
        QTest::newRow("mariadb ok") << Engine::MariaDB << true;
        QTest::newRow("postgres test") << Engine::PostgreSQL << false;
        QTest::newRow("postgres ok") << Engine::PostgreSQL << true;
    }
    void badPassword()
    {
        QFETCH(Engine, engine);
        QFETCH(bool, viaOk);
        const Engine e = engine;
        TESSIVO_REQUIRE_SERVER(e);
        Profile server = serverProfile(e);
        server.password = QStringLiteral("not-the-password");
        open({server});
        const QByteArray file = fileBytes();
        const QString error = driverError(server);
        QVERIFY(!error.isEmpty());

        ModalDriver driver;
        driver.expectBox(QMessageBox::Critical, text("test_title"),
                         viaOk ? error : text("test_failed_str") + QStringLiteral("\n\n") + error);
        QSignalSpy accepted(dialog.get(), &QDialog::accepted);
        w<QPushButton>(viaOk ? "btnOK" : "btnTest")->click();
        WAIT_CONNECTION_TEST(driver);
        QCOMPARE(accepted.size(), 0);
        QCOMPARE(fileBytes(), file);
        QVERIFY(testConnections().isEmpty());
    }

    void interactivePassword_data()
    {
        QTest::addColumn<Engine>("engine");
        QTest::addColumn<bool>("viaOk");
        QTest::addColumn<QString>("typed"); // a null text cancels the prompt
        QTest::addColumn<int>("outcome"); // 0 accepted or success box, 1 failure box, 2 nothing
        const Engine my = Engine::MariaDB;
        const Engine pg = Engine::PostgreSQL;
        QTest::newRow("mariadb ok") << my << true << "good" << 0;
        QTest::newRow("mariadb ok cancelled") << my << true << QString() << 2;
        QTest::newRow("mariadb ok wrong") << my << true << "wrong" << 1;
        QTest::newRow("mariadb test") << my << false << "good" << 0;
        QTest::newRow("mariadb test cancelled") << my << false << QString() << 1;
        QTest::newRow("postgres ok") << pg << true << "good" << 0;
        QTest::newRow("postgres test cancelled") << pg << false << QString() << 1;
    }
    void interactivePassword()
    {
        QFETCH(Engine, engine);
        QFETCH(bool, viaOk);
        QFETCH(QString, typed);
        QFETCH(int, outcome);
        const Engine e = engine;
        TESSIVO_REQUIRE_SERVER(e);
        Profile server = serverProfile(e);
        const QString good = server.password;
        server.interactPassword = true;
        server.password.clear();
        open({server});
        const QByteArray file = fileBytes();
        const QString password = typed == QLatin1String("good") ? good : typed;

        ModalDriver driver;
        driver.expectDialog(text("interact_pass_enter_title"), [&](QDialog* prompt) {
            if (typed.isNull()) {
                prompt->reject();
                return;
            }
            prompt->findChild<QLineEdit*>(QStringLiteral("lineEdit"))->setText(password);
            prompt->findChild<QPushButton*>(QStringLiteral("pushButton"))->click();
        });
        if (outcome == 0 && !viaOk)
            driver.expectBox(QMessageBox::Information, text("test_title"),
                             text("test_success_str"));
        if (outcome == 1) {
            Profile tried = server;
            tried.password = password;
            const QString error = typed.isNull() ? QString() : driverError(tried);
            driver.expectBox(QMessageBox::Critical, text("test_title"),
                             viaOk ? error
                                   : text("test_failed_str") + QStringLiteral("\n\n") + error);
        }
        QSignalSpy accepted(dialog.get(), &QDialog::accepted);
        w<QPushButton>(viaOk ? "btnOK" : "btnTest")->click();
        WAIT_CONNECTION_TEST(driver);
        QCOMPARE(driver.handledCount(), outcome == 0 && viaOk ? 1 : outcome == 2 ? 1 : 2);
        QCOMPARE(accepted.size(), outcome == 0 && viaOk ? 1 : 0);
        QVERIFY(testConnections().isEmpty());
        if (outcome == 0 && viaOk) {
            // The typed password stays in memory for the copies the proxy takes, never on disk.
            QCOMPARE(settings->profiles.at(0)->password, good);
            QSettings ini(settings->settingsPath, QSettings::IniFormat);
            QCOMPARE(ini.value(QStringLiteral("Profiles/Profile0/InteractPassword")).toBool(),
                     true);
            QCOMPARE(ini.value(QStringLiteral("Profiles/Profile0/Password")).toString(), QString());
        } else {
            QCOMPARE(fileBytes(), file);
        }
    }
};

QTEST_MAIN(tst_ProfilesDialog)
#include "tst_profilesdialog.moc"
