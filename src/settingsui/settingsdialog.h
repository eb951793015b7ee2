#pragma once

#include <QDialog>
#include <QString>

class languageEngine;
class Settings;

namespace Ui {
class SettingsDialog;
}

// The modal dialog for the general options of Settings. OK stores and saves them and switches
// the language through Settings::changeLanguage; Cancel changes nothing.
class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    SettingsDialog(languageEngine* le, Settings* settings, QWidget* parent = nullptr);
    ~SettingsDialog() override;

    void changeLanguage();
    // The chosen theme differs from the one the window shows, which changes only at the next
    // start; the dialog's note then says so.
    [[nodiscard]] bool themeChangesAtRestart() const;

public slots:
    void accept() override;

private:
    void updateThemeNote();

    Ui::SettingsDialog* ui;
    Settings* settings;
    languageEngine* le;
    QString themeInUse;
};
