#include "settings/languageengine.h"
#include "settings/settings.h"
#include "settingsui/settingsdialog.h"
#include "support/modaldriver.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Two fixture languages: "english" (with the dialog's texts) and "tESTish".
class tst_SettingsDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<languageEngine> le;
    std::unique_ptr<SettingsDialog> dialog;

    template<class T>
    T* w(const char* name) const
    {
        return dialog->findChild<T*>(QString::fromLatin1(name));
    }

    QByteArray fileBytes() const
    {
        QFile f(settings->settingsPath);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    void openDialog() { dialog = std::make_unique<SettingsDialog>(le.get(), settings.get()); }

private slots:
    void init()
    {
        failOnUnexpectedWarnings();
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        qputenv("ORVO_PROFILE_DATA_DIR", QFile::encodeName(dir->path()));
        settings = std::make_unique<Settings>();
        QVERIFY(settings->saveGeneral());
        le = std::make_unique<languageEngine>(settings.get(), nullptr,
                                              QStringLiteral(TESSIVO_TEST_DATA_DIR "/languages"));
        QVERIFY(le->loadLanguage(settings->language));
        QCOMPARE(le->listLanguages().size(), 2);
    }

    void cleanup()
    {
        dialog.reset();
        le.reset();
        settings.reset();
        dir.reset();
        qunsetenv("ORVO_PROFILE_DATA_DIR");
    }

    void texts()
    {
        openDialog();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Settings (fixture)"));
        QCOMPARE(w<QGroupBox>("lbl1")->title(), QStringLiteral("General (fixture)"));
        QCOMPARE(w<QLabel>("lbl2")->text(), QStringLiteral("Language (fixture)"));
        QCOMPARE(w<QLabel>("lbMaxSess")->text(), QStringLiteral("Session rows (fixture)"));
        QCOMPARE(w<QCheckBox>("chTunnel")->text(), QStringLiteral("Tunnel (fixture)"));
        QVERIFY(!(dialog->windowFlags() & Qt::WindowContextHelpButtonHint));

        auto* language = w<QComboBox>("language");
        QCOMPARE(language->count(), 2);
        QCOMPARE(language->itemText(0), QStringLiteral("English - English"));
        QCOMPARE(language->itemText(1), QStringLiteral("Testish - Testish"));
        QVERIFY(!language->itemData(0).isValid());
        QCOMPARE(language->currentIndex(), 0);

        auto* theme = w<QComboBox>("theme");
        QCOMPARE(theme->count(), 3);
        QCOMPARE(theme->itemText(0), QStringLiteral("System (fixture)"));
        QCOMPARE(theme->itemData(0).toString(), QStringLiteral("system"));
        QCOMPARE(theme->itemData(1).toString(), QStringLiteral("light"));
        QCOMPARE(theme->itemData(2).toString(), QStringLiteral("dark"));

        QVERIFY(dialog->width() >= 560);
        QVERIFY(dialog->height() >= 440);
        QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
        const auto* box = w<QCheckBox>("updates");
        QVERIFY(box->minimumHeight() >= box->sizeHint().height() + 8);
    }

    void missingKeysShowNoTranslate()
    {
        settings->language = QStringLiteral("tESTish");
        QVERIFY(le->loadLanguage(settings->language));
        openDialog();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Sättings"));
        QCOMPARE(w<QLabel>("lbl2")->text(), QStringLiteral("no_translate"));
        QCOMPARE(w<QComboBox>("language")->currentIndex(), 1);
    }

    void theme_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("shown");
        QTest::addColumn<QString>("saved");
        QTest::newRow("system") << "system" << 0 << "system";
        QTest::newRow("light") << "light" << 1 << "light";
        QTest::newRow("dark") << "dark" << 2 << "dark";
        QTest::newRow("letter case") << "Dark" << -1 << "system";
        QTest::newRow("other word") << "blue" << -1 << "system";
    }
    void theme()
    {
        QFETCH(QString, stored);
        QFETCH(int, shown);
        QFETCH(QString, saved);
        settings->theme = stored;
        openDialog();
        QCOMPARE(w<QComboBox>("theme")->currentIndex(), shown);
        dialog->accept();
        QCOMPARE(settings->theme, saved);
        QSettings ini(settings->settingsPath, QSettings::IniFormat);
        QCOMPARE(ini.value(QStringLiteral("General/Theme")).toString(), saved);
    }

    // A new theme showed only after a restart and nothing said so. The dialog now says it while
    // another theme than the one in use is chosen; the views take their colours once, when they
    // are built.
    void themeChangeSaysWhenItApplies_data()
    {
        QTest::addColumn<QString>("inUse"); // applied at start-up; empty: none applied yet
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("noteAtOpening");
        QTest::newRow("nothing applied") << ""
                                         << "light" << false;
        QTest::newRow("stored theme in use") << "dark"
                                             << "dark" << false;
        QTest::newRow("changed earlier this run") << "light"
                                                  << "dark" << true;
    }

    void themeChangeSaysWhenItApplies()
    {
        QFETCH(QString, inUse);
        QFETCH(QString, stored);
        QFETCH(bool, noteAtOpening);
        qApp->setProperty("orvo_applied_theme", inUse.isEmpty() ? QVariant() : QVariant(inUse));
        settings->theme = stored;
        openDialog();
        auto* note = w<QLabel>("themeNote");
        QVERIFY(note);
        QCOMPARE(note->text(), QStringLiteral("Theme after a restart (fixture)"));
        QCOMPARE(note->isVisibleTo(dialog.get()), noteAtOpening);
        QCOMPARE(dialog->themeChangesAtRestart(), noteAtOpening);
        const QSize fixed = dialog->size();

        auto* theme = w<QComboBox>("theme");
        const QString running = inUse.isEmpty() ? stored : inUse;
        const QString other
            = running == QLatin1String("dark") ? QStringLiteral("system") : QStringLiteral("dark");
        theme->setCurrentIndex(theme->findData(other));
        QVERIFY(note->isVisibleTo(dialog.get()));
        QVERIFY(dialog->themeChangesAtRestart());
        QCOMPARE(dialog->size(), fixed);
        theme->setCurrentIndex(theme->findData(running));
        QVERIFY(!note->isVisibleTo(dialog.get()));
        qApp->setProperty("orvo_applied_theme", QVariant());
    }

    void languageSwitchEmitsOnce()
    {
        openDialog();
        QString languageOnDisk;
        QStringList emitted;
        connect(settings.get(), &Settings::changeLanguage, this, [&](const QString& lang) {
            emitted.append(lang);
            QSettings ini(settings->settingsPath, QSettings::IniFormat);
            languageOnDisk = ini.value(QStringLiteral("General/Language")).toString();
        });
        w<QComboBox>("language")->setCurrentIndex(1);
        w<QDialogButtonBox>("buttonBox")->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QCOMPARE(emitted, QStringList {QStringLiteral("tESTish")});
        QCOMPARE(languageOnDisk, QStringLiteral("english")); // announced before the save
        QCOMPARE(settings->language, QStringLiteral("tESTish"));
        QSettings ini(settings->settingsPath, QSettings::IniFormat);
        QCOMPARE(ini.value(QStringLiteral("General/Language")).toString(),
                 QStringLiteral("tESTish"));
    }

    void okWithoutChangesSavesAndStaysSilent()
    {
        settings->stayOnTop = true; // in memory only, so the save shows in the file
        openDialog();
        QSignalSpy spy(settings.get(), &Settings::changeLanguage);
        dialog->accept();
        QCOMPARE(spy.size(), 0);
        QSettings ini(settings->settingsPath, QSettings::IniFormat);
        QCOMPARE(ini.value(QStringLiteral("General/StayOnTop")).toBool(), true);
    }

    void everyControlIsStored()
    {
        openDialog();
        w<QCheckBox>("updates")->setChecked(!settings->checkUpdate);
        w<QCheckBox>("openTab")->setChecked(!settings->autoOpenNewSession);
        w<QCheckBox>("autoStart")->setChecked(!settings->autoStart);
        w<QCheckBox>("stayOnTop")->setChecked(!settings->stayOnTop);
        w<QCheckBox>("chTunnel")->setChecked(!settings->alwaysTunneling);
        w<QSpinBox>("sbMaxFlow")->setValue(1234);
        w<QSpinBox>("sbMaxSess")->setValue(56);
        w<QComboBox>("theme")->setCurrentIndex(1);
        const Settings before;
        dialog->accept();
        QCOMPARE(settings->checkUpdate, !before.checkUpdate);
        QCOMPARE(settings->autoOpenNewSession, !before.autoOpenNewSession);
        QCOMPARE(settings->autoStart, !before.autoStart);
        QCOMPARE(settings->stayOnTop, !before.stayOnTop);
        QCOMPARE(settings->alwaysTunneling, !before.alwaysTunneling);
        QCOMPARE(settings->maxLinesFlow, 1234);
        QCOMPARE(settings->maxSessions, 56);
        QCOMPARE(settings->flowNewestFirst, before.flowNewestFirst);
        const Settings after;
        QCOMPARE(after.maxLinesFlow, 1234);
        QCOMPARE(after.theme, QStringLiteral("light"));
        QCOMPARE(after.autoStart, !before.autoStart);
    }

    void limitsClamped_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("shown");
        QTest::newRow("negative") << -5 << 10;
        QTest::newRow("one below") << 9 << 10;
        QTest::newRow("lowest") << 10 << 10;
        QTest::newRow("highest") << 10000 << 10000;
        QTest::newRow("one past") << 10001 << 10000;
    }
    void limitsClamped()
    {
        QFETCH(int, stored);
        QFETCH(int, shown);
        settings->maxLinesFlow = stored;
        settings->maxSessions = stored;
        openDialog();
        QCOMPARE(w<QSpinBox>("sbMaxFlow")->value(), shown);
        QCOMPARE(w<QSpinBox>("sbMaxSess")->value(), shown);
        dialog->accept();
        QCOMPARE(settings->maxLinesFlow, shown);
        QCOMPARE(settings->maxSessions, shown);
    }

    void cancelWritesNothing_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("cancel button") << 0;
        QTest::newRow("escape") << 1;
        QTest::newRow("window closed") << 2;
    }
    void cancelWritesNothing()
    {
        QFETCH(int, how);
        const QByteArray file = fileBytes();
        QVERIFY(!file.isEmpty());
        openDialog();
        QSignalSpy spy(settings.get(), &Settings::changeLanguage);
        w<QComboBox>("language")->setCurrentIndex(1);
        w<QComboBox>("theme")->setCurrentIndex(2);
        w<QSpinBox>("sbMaxFlow")->setValue(20);
        w<QCheckBox>("stayOnTop")->setChecked(!settings->stayOnTop);
        const bool onTop = settings->stayOnTop;
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        if (how == 0)
            w<QDialogButtonBox>("buttonBox")->button(QDialogButtonBox::Cancel)->click();
        else if (how == 1)
            QTest::keyClick(dialog.get(), Qt::Key_Escape);
        else
            dialog->close();
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        QCOMPARE(spy.size(), 0);
        QCOMPARE(settings->language, QStringLiteral("english"));
        QCOMPARE(settings->theme, QStringLiteral("system"));
        QCOMPARE(settings->maxLinesFlow, 300);
        QCOMPARE(settings->stayOnTop, onTop);
        QCOMPARE(fileBytes(), file);
    }
};

QTEST_MAIN(tst_SettingsDialog)
#include "tst_settingsdialog.moc"
