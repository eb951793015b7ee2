#include "settingsui/settingsdialog.h"

#include "look/styleengine.h"
#include "settings/languageengine.h"
#include "settings/settings.h"

#include "ui_settingsdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>

namespace {

// Each check box stands this much taller than it needs, to space the option column evenly.
constexpr int kCheckBoxExtraHeight = 8;
constexpr QSize kMinimumSize(560, 440);

} // namespace

SettingsDialog::SettingsDialog(languageEngine* engine, Settings* s, QWidget* parent)
    : QDialog(parent), ui(new Ui::SettingsDialog), settings(s), le(engine)
{
    ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowIcon(QIcon(QStringLiteral(":/images/icon.ico")));
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);

    // The theme the window shows now: the views take their colours when they are built, so a
    // theme chosen here shows after the next start, and the dialog says so.
    themeInUse = StyleEngine::appliedTheme();
    if (themeInUse.isEmpty())
        themeInUse = settings->theme;
    changeLanguage();
    ui->theme->setCurrentIndex(ui->theme->findData(settings->theme));
    // Its line is kept in the layout while hidden, so that the fixed size leaves room for it.
    QSizePolicy notePolicy = ui->themeNote->sizePolicy();
    notePolicy.setRetainSizeWhenHidden(true);
    ui->themeNote->setSizePolicy(notePolicy);
    connect(ui->theme, &QComboBox::currentIndexChanged, this, &SettingsDialog::updateThemeNote);
    updateThemeNote();

    const QList<QStringList> languages = le->listLanguages();
    for (const QStringList& entry : languages) {
        const QString base = entry.value(1);
        const QString capitalised = base.left(1).toUpper() + base.mid(1).toLower();
        ui->language->addItem(capitalised + QStringLiteral(" - ") + entry.value(2));
    }
    ui->language->setCurrentIndex(le->currentIndex);

    ui->openTab->setChecked(settings->autoOpenNewSession);
    ui->updates->setChecked(settings->checkUpdate);
    ui->autoStart->setChecked(settings->autoStart);
    ui->stayOnTop->setChecked(settings->stayOnTop);
    // A stored limit outside the spin box's range shows as its nearest bound and is saved so.
    ui->sbMaxFlow->setValue(settings->maxLinesFlow);
    ui->sbMaxSess->setValue(settings->maxSessions);
    ui->chTunnel->setChecked(settings->alwaysTunneling);

    for (QCheckBox* box : {ui->chTunnel, ui->updates, ui->openTab, ui->autoStart, ui->stayOnTop})
        box->setMinimumHeight(box->sizeHint().height() + kCheckBoxExtraHeight);
    setFixedSize(sizeHint().expandedTo(kMinimumSize));
}

SettingsDialog::~SettingsDialog()
{
    delete ui;
}

void SettingsDialog::changeLanguage()
{
    ui->lbl1->setTitle(languageEngine::text(le->settingsTexts, QStringLiteral("general_group")));
    ui->lbl2->setText(languageEngine::text(le->settingsTexts, QStringLiteral("language_str")));
    ui->lbTheme->setText(languageEngine::text(le->settingsTexts, QStringLiteral("theme_str")));
    ui->theme->clear();
    ui->theme->addItem(languageEngine::text(le->settingsTexts, QStringLiteral("theme_system_str")),
                       QStringLiteral("system"));
    ui->theme->addItem(languageEngine::text(le->settingsTexts, QStringLiteral("theme_light_str")),
                       QStringLiteral("light"));
    ui->theme->addItem(languageEngine::text(le->settingsTexts, QStringLiteral("theme_dark_str")),
                       QStringLiteral("dark"));
    ui->updates->setText(languageEngine::text(le->settingsTexts, QStringLiteral("check_new_str")));
    ui->autoStart->setText(
        languageEngine::text(le->settingsTexts, QStringLiteral("auto_start_str")));
    ui->openTab->setText(languageEngine::text(le->settingsTexts, QStringLiteral("auto_open_str")));
    ui->stayOnTop->setText(
        languageEngine::text(le->settingsTexts, QStringLiteral("stay_on_top_str")));
    ui->lbMaxFlow->setText(
        languageEngine::text(le->settingsTexts, QStringLiteral("max_lines_in_flow_str")));
    ui->lbMaxSess->setText(
        languageEngine::text(le->settingsTexts, QStringLiteral("max_sessions_in_sessions_str")));
    ui->chTunnel->setText(
        languageEngine::text(le->settingsTexts, QStringLiteral("always_tunneling_str")));
    setWindowTitle(languageEngine::text(le->settingsTexts, QStringLiteral("settings_title")));
    ui->themeNote->setText(
        languageEngine::text(le->settingsTexts, QStringLiteral("theme_restart_str")));
}

bool SettingsDialog::themeChangesAtRestart() const
{
    const QString chosen = ui->theme->currentData().toString();
    return !chosen.isEmpty() && chosen != themeInUse;
}

void SettingsDialog::updateThemeNote()
{
    ui->themeNote->setVisible(themeChangesAtRestart());
}

void SettingsDialog::accept()
{
    QDialog::accept();

    settings->checkUpdate = ui->updates->isChecked();
    settings->autoOpenNewSession = ui->openTab->isChecked();

    const QList<QStringList> languages = le->listLanguages();
    const int index = ui->language->currentIndex();
    if (index >= 0 && index < languages.size()) {
        const QString base = languages.at(index).value(1);
        if (base != settings->language) {
            settings->language = base;
            emit settings->changeLanguage(base);
        }
    }

    settings->autoStart = ui->autoStart->isChecked();
    settings->stayOnTop = ui->stayOnTop->isChecked();
    settings->maxLinesFlow = ui->sbMaxFlow->value();
    settings->maxSessions = ui->sbMaxSess->value();
    settings->alwaysTunneling = ui->chTunnel->isChecked();

    const QString theme = ui->theme->currentData().toString();
    settings->theme = theme == QLatin1String("light") || theme == QLatin1String("dark")
        ? theme
        : QStringLiteral("system");
    if (!settings->saveGeneral())
        QMessageBox::warning(
            parentWidget(), languageEngine::text(le->errorTexts, QStringLiteral("error_str")),
            languageEngine::text(le->errorTexts, QStringLiteral("settings_write_error"))
                .arg(settings->writeError));
}
