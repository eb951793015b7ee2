#include "settingsui/profilesdialog.h"

#include "look/appicons.h"
#include "services/workerthread.h"
#include "settings/languageengine.h"
#include "settingsui/connectionprobe.h"
#include "settingsui/interpassdialog.h"

#include "capture/threadhandover.h"
#include "ui_profilesdialog.h"

#include <QDir>
#include <QIcon>
#include <QMessageBox>
#include <QRegularExpression>

#include <algorithm>
#include <limits>
#include <memory>

namespace {

constexpr quint32 kMySqlPort = 3306;
constexpr quint32 kPostgresPort = 5432;

// An icon name, or an image path when it begins with ":/".
QIcon iconFor(const QString& name)
{
    if (name.startsWith(QLatin1String(":/")))
        return QIcon(name);
    return AppIcons::icon(name, QString());
}

// Engine icons by kind; an unknown kind has none.
QString engineIconName(Engine kind)
{
    switch (kind) {
    case Engine::MySQL:
        return QStringLiteral("mysql");
    case Engine::MariaDB:
        return QStringLiteral("mariadb");
    case Engine::Percona:
        return QStringLiteral(":/images/percona.png");
    case Engine::PostgreSQL:
        return QStringLiteral("postgresql");
    }
    return QString();
}

QIcon engineIcon(Engine kind)
{
    const QString name = engineIconName(kind);
    return name.isEmpty() ? QIcon() : iconFor(name);
}

} // namespace

ProfilesDialog::ProfilesDialog(languageEngine* le, Settings* settings, QWidget* parent,
                               WorkerThreads* workers)
    : QDialog(parent), ui(new Ui::ProfilesDialog), settings(settings), le(le), workers(workers)
{
    ui->setupUi(this);
    // Each item carries the number settings.ini stores for its engine.
    ui->cbxDbType->setItemData(0, qint32(Engine::MySQL));
    ui->cbxDbType->setItemData(1, qint32(Engine::MariaDB));
    ui->cbxDbType->setItemData(2, qint32(Engine::PostgreSQL));
    // The fields keep what settings.ini keeps: a longer text would be read back as damage at the
    // next start.
    ui->edName->setMaxLength(int(kMaxProfileNameLength));
    ui->edHost->setMaxLength(int(kMaxHostLength));
    ui->edUser->setMaxLength(int(kMaxIdentifierLength));
    // Counted as the store counts it: 21,846 characters of three UTF-8 bytes each were saved and
    // read back as damage.
    ui->edPass->setMaxLength(int(kMaxPasswordLength));
    ui->edDatabase->setMaxLength(int(kMaxIdentifierLength));
    ui->edSocket->setMaxLength(int(kMaxPathLength));
    ui->edSslRootCert->setMaxLength(int(kMaxPathLength));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowIcon(QIcon(QStringLiteral(":/images/icon.ico")));
    AppIcons::apply(this);

    Q_ASSERT(settings && le);
    for (const Profile* p : std::as_const(settings->profiles))
        openedProfiles.append(*p);
    openedCurrent = settings->currentProfile;

    loadLanguage();
    loadListProfiles();
    QString damage = damageText(*settings, *le);
    // A save at start-up that failed: whatever is entered here will not reach the file either.
    if (!settings->writeError.isEmpty())
        damage += (damage.isEmpty() ? QString() : QStringLiteral("\n"))
            + languageEngine::text(le->errorTexts, QStringLiteral("settings_write_error"))
                  .arg(settings->writeError);
    ui->damageNotice->setText(damage);
    ui->damageNotice->setVisible(!damage.isEmpty());

    // A wrapped label inside a tab page gets the height of its text at its preferred width, not at
    // the width it has: with the damage notice above taking room, the PostgreSQL notice was cut
    // off mid-sentence. It asks for the height its text needs at its own width.
    ui->pgNotice->installEventFilter(this);

    connect(ui->btnOK, &QPushButton::clicked, this, &ProfilesDialog::accept);
    connect(ui->listProfiles, &QListWidget::itemDoubleClicked, this, &ProfilesDialog::accept);
    connect(ui->btnClose, &QPushButton::clicked, this, &ProfilesDialog::reject);
}

bool ProfilesDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->pgNotice && event->type() == QEvent::Resize) {
        QLabel* notice = ui->pgNotice;
        const int needed = notice->heightForWidth(notice->width());
        if (needed > 0 && notice->minimumHeight() != needed)
            notice->setMinimumHeight(needed);
    }
    return QDialog::eventFilter(watched, event);
}

ProfilesDialog::~ProfilesDialog()
{
    // A running test is dropped: its thread ends on its own once the driver has answered.
    testThread.reset();
    delete ui;
}

QString ProfilesDialog::damageText(const Settings& settings, const languageEngine& le)
{
    const SettingsDamage& damage = settings.damage;
    if (!damage.any())
        return QString();
    // The profiles read at load, by name; with none read the list holds one new profile that was
    // never in the file.
    QStringList kept;
    for (qsizetype i = 0; i < std::min<qsizetype>(damage.profilesRead, settings.profiles.size());
         ++i)
        kept.append(QLatin1Char('\'') + settings.profiles.at(i)->name + QLatin1Char('\''));
    const bool noneRead = kept.isEmpty();
    QString text = damage.damaged()
        ? le.profiles(QStringLiteral("settings_damaged_str"))
              .arg(QDir::toNativeSeparators(settings.settingsPath),
                   noneRead ? le.profiles(QStringLiteral("settings_damaged_none_str"))
                            : kept.join(QStringLiteral(", ")))
        : QString();
    if (!damage.shadowedGeneral.isEmpty())
        text += (text.isEmpty() ? QString() : QStringLiteral("\n"))
            + le.profiles(QStringLiteral("settings_general_shadowed_str"))
                  .arg(QDir::toNativeSeparators(settings.settingsPath),
                       damage.shadowedGeneral.join(QStringLiteral(", ")));
    if (damage.countWrong)
        text += QLatin1Char('\n')
            + (damage.countText.isEmpty()
                   ? le.profiles(QStringLiteral("settings_count_missing_str"))
                         .arg(damage.profilesRead)
                   : le.profiles(QStringLiteral("settings_count_str"))
                         .arg(damage.countText, QString::number(damage.profilesRead)));
    if (!damage.damagedValues.isEmpty())
        text += QLatin1Char('\n')
            + le.profiles(QStringLiteral("settings_damaged_values_str"))
                  .arg(damage.damagedValues.join(QStringLiteral(", ")));
    if (!damage.unreadGroups.isEmpty())
        text += QLatin1Char('\n')
            + le.profiles(QStringLiteral("settings_unread_groups_str"))
                  .arg(damage.unreadGroups.join(QStringLiteral(", ")));
    if (!damage.copyPath.isEmpty())
        text += QLatin1Char('\n')
            + le.profiles(QStringLiteral("settings_damaged_copy_str"))
                  .arg(QDir::toNativeSeparators(damage.copyPath));
    return text;
}

void ProfilesDialog::loadLanguage()
{
    setWindowTitle(le->profiles(QStringLiteral("connections_title")));
    ui->btnNew->setText(le->profiles(QStringLiteral("new_btn")));
    ui->btnDelete->setText(le->profiles(QStringLiteral("delete_btn")));
    ui->btnTest->setText(le->profiles(QStringLiteral("test_btn")));
    ui->btnClose->setText(le->profiles(QStringLiteral("close_btn")));
    ui->tabWidget->setTabText(ui->tabWidget->indexOf(ui->tab),
                              le->profiles(QStringLiteral("server_group")));
    ui->lblName->setText(le->profiles(QStringLiteral("connect_name_str")));
    ui->lblDbType->setText(le->profiles(QStringLiteral("db_type_str")));
    ui->lblConMet->setText(le->profiles(QStringLiteral("connect_meth_str")));
    ui->lblHost->setText(le->profiles(QStringLiteral("server_host_str")));
    ui->lblPort->setText(le->profiles(QStringLiteral("server_port_str")));
    // Port 0 is where no server listens: a port that was missing or could not be read.
    ui->sbPort->setSpecialValueText(le->profiles(QStringLiteral("port_needed_str")));
    ui->lblUser->setText(le->profiles(QStringLiteral("server_username")));
    ui->lblPass->setText(le->profiles(QStringLiteral("server_password")));
    ui->lblSocket->setText(le->profiles(QStringLiteral("local_socket_str")));
    ui->lblDatabase->setText(le->profiles(QStringLiteral("database_str")));
    ui->lblSslMode->setText(le->profiles(QStringLiteral("ssl_mode_str")));
    ui->lblSslRootCert->setText(le->profiles(QStringLiteral("ssl_root_cert_str")));
    ui->pgNotice->setText(le->profiles(QStringLiteral("pg_capture_notice")));
    ui->chbCompress->setText(le->profiles(QStringLiteral("compres_str")));
    ui->tabWidget->setTabText(ui->tabWidget->indexOf(ui->tab_3),
                              le->profiles(QStringLiteral("profiler_group")));
    ui->chbSCheck->setText(le->profiles(QStringLiteral("check_status_str")));
    ui->lblPeriod->setText(le->profiles(QStringLiteral("status_str")));
    ui->sbPeriod->setSuffix(QLatin1Char(' ') + le->profiles(QStringLiteral("status_sec_str")));
    ui->tabWidget->setTabText(ui->tabWidget->indexOf(ui->tab_2),
                              le->profiles(QStringLiteral("status_group")));
    ui->lblProfPort->setText(le->profiles(QStringLiteral("profiler_port_str")));
    ui->chbNet->setText(le->profiles(QStringLiteral("net_connect")));
    ui->chbInterPass->setText(le->profiles(QStringLiteral("interact_pass_str")));
}

void ProfilesDialog::loadListProfiles()
{
    profileList = &settings->profiles;
    if (profileList->size() == 1)
        ui->btnDelete->setEnabled(false);
    for (const Profile* p : std::as_const(*profileList))
        ui->listProfiles->addItem(new QListWidgetItem(engineIcon(p->dbType), p->name));

    // Settings::load keeps the index inside the list; a stray one still opens on the first row
    // rather than on no row at all.
    int row = settings->currentProfile;
    if (row < 0 || row >= profileList->size())
        row = 0;
    ui->listProfiles->setCurrentRow(row);
    if (shownRow != ui->listProfiles->currentRow())
        on_listProfiles_currentRowChanged(ui->listProfiles->currentRow());
}

Engine ProfilesDialog::selectedKind() const
{
    return Engine(ui->cbxDbType->currentData().toInt());
}

Profile* ProfilesDialog::shownProfile() const
{
    if (!profileList || shownRow < 0 || shownRow >= profileList->size())
        return nullptr;
    return profileList->at(shownRow);
}

void ProfilesDialog::on_listProfiles_currentRowChanged(int currentRow)
{
    if (skipWrite) {
        // A deletion is in progress; it shows the row that stays current once the removal ends.
        shownRow = currentRow;
        return;
    }
    writeProfile(shownRow);
    shownRow = currentRow;
    setValuesProfile();
}

void ProfilesDialog::writeProfile(int row)
{
    if (!profileList || row < 0 || row >= profileList->size())
        return;
    Profile* p = profileList->at(row);
    p->name = ui->edName->text();
    const Engine kind = selectedKind();
    // A Percona profile is shown as MySQL and keeps its own kind until another engine is chosen.
    if (!(p->dbType == Engine::Percona && kind == Engine::MySQL))
        p->dbType = kind;
    p->connectionMethod = ui->cbxConMet->currentIndex();
    p->host = ui->edHost->text();
    p->port = quint32(ui->sbPort->value());
    p->user = ui->edUser->text();
    p->password = ui->edPass->text();
    p->socket = ui->edSocket->text();
    p->database = ui->edDatabase->text().trimmed();
    p->sslMode = ui->cbxSslMode->currentText();
    p->sslRootCert = ui->edSslRootCert->text().trimmed();
    p->compression = ui->chbCompress->isChecked();
    p->statusCheck = ui->chbSCheck->isChecked();
    p->statusPeriod = quint32(ui->sbPeriod->value());
    p->profilerPort = quint32(ui->sbProfPort->value());
    p->networkConnections = ui->chbNet->isChecked();
    p->interactPassword = ui->chbInterPass->isChecked();
}

void ProfilesDialog::setValuesProfile()
{
    const int row = ui->listProfiles->currentRow();
    if (!profileList || row < 0 || row >= profileList->size())
        return;
    const Profile p = *profileList->at(row);

    loading = true;
    ui->edName->setText(p.name);
    const Engine shown = p.dbType == Engine::Percona ? Engine::MySQL : p.dbType;
    const int engine = ui->cbxDbType->findData(qint32(shown));
    ui->cbxDbType->setCurrentIndex(engine < 0 ? 0 : engine);
    ui->cbxConMet->setCurrentIndex(p.connectionMethod == 1 ? 1 : 0);
    ui->edHost->setText(p.host);
    // The spin box clamps a hand-edited port beyond the 16-bit range to 65535.
    ui->sbPort->setValue(int(std::min(p.port, kMaxPort)));
    ui->edUser->setText(p.user);
    ui->edPass->setText(p.password);
    ui->edDatabase->setText(p.database);
    const int mode = ui->cbxSslMode->findText(p.sslMode, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (mode >= 0)
        ui->cbxSslMode->setCurrentIndex(mode);
    ui->edSslRootCert->setText(p.sslRootCert);
    ui->edSocket->setText(p.socket);
    ui->chbCompress->setChecked(p.compression);
    ui->chbSCheck->setChecked(p.statusCheck);
    ui->sbPeriod->setValue(int(std::min(p.statusPeriod, quint32(ui->sbPeriod->maximum()))));
    ui->sbProfPort->setValue(int(std::min(p.profilerPort, kMaxPort)));
    ui->chbNet->setChecked(p.networkConnections);
    ui->chbInterPass->setChecked(p.interactPassword);

    if (p.interactPassword) {
        ui->edPass->setEnabled(false);
        ui->edPass->clear();
    } else {
        ui->edPass->setEnabled(true);
    }
    ui->sbPeriod->setEnabled(p.statusCheck);
    loading = false;
    updateDatabaseFields();
}

void ProfilesDialog::applyMethodState()
{
    const bool socket = ui->cbxConMet->currentIndex() == 1 && selectedKind() != Engine::PostgreSQL;
    ui->lblSocket->setEnabled(socket);
    ui->edSocket->setEnabled(socket);
    ui->lblPort->setEnabled(!socket);
    ui->sbPort->setEnabled(!socket);
}

void ProfilesDialog::updateDatabaseFields()
{
    const bool pg = selectedKind() == Engine::PostgreSQL;
    for (QWidget* w :
         {static_cast<QWidget*>(ui->lblDatabase), static_cast<QWidget*>(ui->edDatabase),
          static_cast<QWidget*>(ui->lblSslMode), static_cast<QWidget*>(ui->cbxSslMode),
          static_cast<QWidget*>(ui->lblSslRootCert), static_cast<QWidget*>(ui->edSslRootCert),
          static_cast<QWidget*>(ui->pgNotice)})
        w->setVisible(pg);
    ui->chbCompress->setEnabled(!pg);
    ui->lblSocket->setVisible(!pg);
    ui->edSocket->setVisible(!pg);
    ui->cbxConMet->setEnabled(!pg);
    if (pg)
        ui->cbxConMet->setCurrentIndex(0);
    applyMethodState();
    ui->chbSCheck->setEnabled(true);
    ui->sbPeriod->setEnabled(ui->chbSCheck->isChecked());
    fitToContents();
}

void ProfilesDialog::fitToContents()
{
    adjustSize();
    // The size hint counts a word-wrapped row (the notice) at a width of its own choosing, and the
    // splitter between the dialog and its pages does not ask for a height at the page's real
    // width: rows shown just now could end up cut at the bottom. Lay out at the new size, then
    // grow by what the server page still lacks at its width.
    QLayout* dialogLayout = layout();
    QLayout* pageLayout = ui->tab->layout();
    if (!dialogLayout || !pageLayout)
        return;
    dialogLayout->activate();
    if (!pageLayout->hasHeightForWidth())
        return;
    const int lacking = pageLayout->totalHeightForWidth(ui->tab->width()) - ui->tab->height();
    if (lacking > 0) {
        resize(width(), height() + lacking);
        dialogLayout->activate();
    }
}

void ProfilesDialog::on_cbxDbType_currentIndexChanged(int index)
{
    if (!profileList || ui->listProfiles->currentRow() < 0)
        return;
    const Engine kind = Engine(ui->cbxDbType->itemData(index).toInt());
    if (!loading) {
        // Only the exact defaults of one engine turn into those of the other.
        if (kind == Engine::PostgreSQL) {
            if (quint32(ui->sbPort->value()) == kMySqlPort)
                ui->sbPort->setValue(int(kPostgresPort));
            if (ui->edUser->text() == QLatin1String("root"))
                ui->edUser->setText(QStringLiteral("postgres"));
        } else {
            if (quint32(ui->sbPort->value()) == kPostgresPort)
                ui->sbPort->setValue(int(kMySqlPort));
            if (ui->edUser->text() == QLatin1String("postgres"))
                ui->edUser->setText(QStringLiteral("root"));
        }
    }
    updateDatabaseFields();

    // The row shows the kind that write-back will store: a Percona profile shown as MySQL stays
    // Percona.
    Engine iconKind = kind;
    if (const Profile* p = shownProfile();
        p && p->dbType == Engine::Percona && kind == Engine::MySQL)
        iconKind = Engine::Percona;
    if (QListWidgetItem* item = ui->listProfiles->currentItem();
        item && !engineIconName(iconKind).isEmpty())
        item->setIcon(engineIcon(iconKind));
}

void ProfilesDialog::on_cbxConMet_currentIndexChanged(int index)
{
    applyMethodState();
    if (index == 1 && selectedKind() != Engine::PostgreSQL)
        ui->sbPort->setValue(int(kMySqlPort));
}

void ProfilesDialog::on_edName_textChanged(const QString& text)
{
    if (QListWidgetItem* item = ui->listProfiles->currentItem())
        item->setText(text);
}

void ProfilesDialog::on_edName_editingFinished()
{
    const Profile* p = shownProfile();
    if (!p)
        return;
    const QString text = ui->edName->text();
    if (text.isEmpty()) {
        ui->edName->setText(p->name);
        return;
    }
    if (text == p->name)
        return; // not renamed
    for (const Profile* other : std::as_const(*profileList)) {
        if (other != p && other->name == text) {
            // Restore before the box takes the focus, so the focus change finds nothing to refuse.
            ui->edName->setText(p->name);
            QMessageBox::warning(this, le->profiles(QStringLiteral("exists_error_title")),
                                 le->profiles(QStringLiteral("exists_error_str")));
            return;
        }
    }
}

void ProfilesDialog::on_edHost_editingFinished()
{
    const Profile* p = shownProfile();
    if (p && ui->edHost->text().isEmpty())
        ui->edHost->setText(p->host);
}

void ProfilesDialog::on_chbSCheck_clicked(bool checked)
{
    ui->sbPeriod->setEnabled(checked);
}

void ProfilesDialog::on_chbInterPass_clicked(bool checked)
{
    ui->edPass->setEnabled(!checked);
    ui->edPass->clear();
}

void ProfilesDialog::on_btnNew_clicked()
{
    addProfile();
    ui->btnDelete->setEnabled(true);
}

void ProfilesDialog::addProfile()
{
    // The shown row's typed name counts as taken: write it back before numbering.
    writeProfile(shownRow);

    static const QRegularExpression numbered(QStringLiteral("(Unknown_(\\d+))"));
    qint64 next = 2;
    for (const Profile* p : std::as_const(*profileList)) {
        const QRegularExpressionMatch m = numbered.match(p->name);
        if (!m.hasMatch())
            continue;
        bool ok = false;
        const int number = m.capturedView(2).toInt(&ok);
        if (ok && number >= next)
            next = qint64(number) + 1;
    }
    const auto nameOf = [](qint64 n) { return QStringLiteral("Unknown_") + QString::number(n); };
    if (next > std::numeric_limits<qint32>::max()) {
        // The largest number is taken: use the smallest free one instead of wrapping around.
        next = 2;
        while (std::any_of(profileList->cbegin(), profileList->cend(),
                           [&](const Profile* p) { return p->name == nameOf(next); }))
            ++next;
    }
    nextNumber = qint32(next);

    auto* profile = new Profile;
    profile->name = nameOf(nextNumber);
    profileList->append(profile);
    ui->listProfiles->addItem(new QListWidgetItem(iconFor(QStringLiteral("mysql")), profile->name));
    ui->listProfiles->setCurrentRow(ui->listProfiles->count() - 1);
}

void ProfilesDialog::on_btnDelete_clicked()
{
    const Profile* p = shownProfile();
    if (p && profileList->size() > 1) {
        const auto answer
            = QMessageBox::question(this, le->profiles(QStringLiteral("delete_question_title")),
                                    le->profiles(QStringLiteral("delete_question_str"))
                                        + QStringLiteral(" '") + p->name + QStringLiteral("'?"),
                                    QMessageBox::Yes | QMessageBox::No);
        if (answer == QMessageBox::Yes) {
            const int row = shownRow;
            delete profileList->takeAt(row);
            // The view announces its new current row while the removed row still exists, by an
            // index that is off by one when the first row goes, and it prefers the row below.
            // Nothing is written back meanwhile; the row above (or the new first row) is shown
            // once the removal is over.
            skipWrite = true;
            delete ui->listProfiles->takeItem(row);
            const int next = std::max(row - 1, 0);
            ui->listProfiles->setCurrentRow(next);
            skipWrite = false;
            shownRow = next;
            setValuesProfile();
        }
    }
    if (profileList->size() == 1)
        ui->btnDelete->setEnabled(false);
}

bool ProfilesDialog::startConnectionTest(TestPurpose purpose)
{
    promptCancelled = false;
    Profile* p = shownProfile();
    if (!p || testThread)
        return false;
    if (p->interactPassword) {
        InterPassDialog prompt(le->profiles(QStringLiteral("interact_pass_enter_title")), this);
        if (prompt.exec() != QDialog::Accepted) {
            promptCancelled = true;
            return false;
        }
        p->password = prompt.password();
    }

    // The drivers connect synchronously: the probe runs on a thread of its own so that this
    // dialog keeps painting until the driver answers or its time-outs expire. The dialog takes
    // no input meanwhile, so nothing can edit the profile under the running test.
    const quint64 serial = ++testSerial;
    auto* probe = new ConnectionProbe;
    threadhandover::connectHandedOver(probe, &ConnectionProbe::probed, this,
                                      [this, serial, purpose](bool ok, const QString& error) {
                                          if (serial == testSerial && testThread)
                                              finishConnectionTest(purpose, ok, error);
                                      });
    testThread = std::make_unique<WorkerThread>(QStringLiteral("Connection test"), workers);
    if (!testThread->start(probe)) {
        testThread.reset();
        return false;
    }
    threadhandover::post(probe, [probe, profile = *p] { probe->probe(profile); });
    focusBeforeTest = focusWidget();
    setEnabled(false);
    return true;
}

void ProfilesDialog::finishConnectionTest(TestPurpose purpose, bool ok, const QString& error)
{
    testThread.reset();
    setEnabled(true);
    if (focusBeforeTest)
        focusBeforeTest->setFocus(Qt::OtherFocusReason);
    emit connectionTested(ok, error);

    if (purpose == TestPurpose::Show) {
        if (ok) {
            QMessageBox::information(this, le->profiles(QStringLiteral("test_title")),
                                     le->profiles(QStringLiteral("test_success_str")));
        } else {
            QMessageBox::critical(this, le->profiles(QStringLiteral("test_title")),
                                  le->profiles(QStringLiteral("test_failed_str"))
                                      + QStringLiteral("\n\n") + error);
        }
        return;
    }
    if (ok) {
        settings->setCurrentProfile(shownRow);
        // The confirmed profile is used all the same; the user learns that it will not be there
        // at the next start, and why.
        if (!settings->saveProfiles())
            QMessageBox::warning(
                this, languageEngine::text(le->errorTexts, QStringLiteral("error_str")),
                languageEngine::text(le->errorTexts, QStringLiteral("settings_write_error"))
                    .arg(settings->writeError));
        QDialog::accept();
        return;
    }
    // A driver that fails without a text of its own still tells that the test failed.
    QMessageBox::critical(this, le->profiles(QStringLiteral("test_title")),
                          error.isEmpty() ? le->profiles(QStringLiteral("test_failed_str"))
                                          : error);
}

void ProfilesDialog::on_btnTest_clicked()
{
    writeProfile(shownRow);
    // A cancelled password prompt is reported as a failed test, without a driver's text.
    if (!startConnectionTest(TestPurpose::Show) && promptCancelled)
        finishConnectionTest(TestPurpose::Show, false, QString());
}

void ProfilesDialog::accept()
{
    writeProfile(shownRow);
    // A cancelled password prompt needs no message: the user already knows.
    (void)startConnectionTest(TestPurpose::Accept);
}

void ProfilesDialog::reject()
{
    // Closing while a test runs drops the test: its answer is never shown.
    testThread.reset();
    setEnabled(true);
    // Put back exactly what was there when the dialog opened; settings.ini was never written.
    qDeleteAll(settings->profiles);
    settings->profiles.clear();
    for (const Profile& p : std::as_const(openedProfiles))
        settings->profiles.append(new Profile(p));
    settings->currentProfile = openedCurrent;
    QDialog::reject();
}
