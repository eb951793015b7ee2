#pragma once

#include <QDialog>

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

public slots:
    void accept() override;

private:
    Ui::SettingsDialog* ui;
    Settings* settings;
    languageEngine* le;
};
