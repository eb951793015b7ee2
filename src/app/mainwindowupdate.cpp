// The main window's help button, which opens the about box, and the version check it offers.
#include "app/aboutdialog.h"
#include "app/mainwindow.h"
#include "app/versioncheck.h"
#include "settings/languageengine.h"
#include "ui_mainwindow.h"

void MainWindow::checkUpdates(bool response)
{
    versionCheck->check(response);
}

void MainWindow::onClickHelpBtn()
{
    const auto text = [this](const char* key) {
        return languageEngine::text(appServices.le->aboutTexts, QLatin1String(key));
    };
    AboutDialog dialog(appServices.le, text("about_title"), text("version_str"),
                       text("license_str"), text("disclaimer_str"), this);
    connect(&dialog, &AboutDialog::clickUpdate, this, [this] { checkUpdates(true); });
    ui->helpBtn->setChecked(true);
    dialog.exec();
    ui->helpBtn->setChecked(false);
}
