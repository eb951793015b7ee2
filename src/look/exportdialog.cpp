#include "look/exportdialog.h"

#include "settings/languageengine.h"
#include "ui_exportdialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>

#include <algorithm>
#include <climits>

ExportDialog::ExportDialog(languageEngine* le, QWidget* parent, QList<QString> fieldNames,
                           QList<QString> xmlKeys, RowSource rows, QString path, QString rootName,
                           WorkerThreads* workers)
    : QDialog(parent), ui(new Ui::ExportDialog), le(le), fieldNames(std::move(fieldNames)),
      xmlKeys(std::move(xmlKeys)), rows(std::move(rows)), path(std::move(path)),
      rootName(std::move(rootName)), exports(QStringLiteral("Export"), workers)
{
    setUp();
}

ExportDialog::ExportDialog(languageEngine* le, QWidget* parent, QList<QString> fieldNames,
                           RowSource rows, QString path, ExportFormatMaker xml,
                           WorkerThreads* workers)
    : QDialog(parent), ui(new Ui::ExportDialog), le(le), fieldNames(std::move(fieldNames)),
      rows(std::move(rows)), path(std::move(path)), xmlFormat(std::move(xml)),
      exports(QStringLiteral("Export"), workers)
{
    setUp();
    if (this->path.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive))
        ui->rbXml->setChecked(true);
}

void ExportDialog::setUp()
{
    ui->setupUi(this);
    for (const QString& name : std::as_const(fieldNames)) {
        auto* item = new QListWidgetItem(name, ui->lwFields);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
    }
    ui->lePath->setText(path);
    connect(ui->pbCancel, &QPushButton::clicked, this, &QDialog::reject);

    setWindowTitle(text("export_title"));
    ui->gbFields->setTitle(text("fields_group"));
    ui->gbFile->setTitle(text("file_group"));
    ui->pbBrowser->setText(text("browse_btn"));
    ui->pbExport->setText(text("ok_btn"));
    ui->pbCancel->setText(text("cancel_btn"));
    ui->gbTypeFile->setTitle(text("type_file_group"));
    ui->pbProgress->hide();
    gatherTimer.setSingleShot(true);
    gatherTimer.setInterval(0);
    connect(&gatherTimer, &QTimer::timeout, this, &ExportDialog::gatherSlice);
    progressTimer.setInterval(100);
    connect(&progressTimer, &QTimer::timeout, this, [this] {
        if (progress)
            ui->pbProgress->setValue(int(std::min<qint64>(progress->rows(), INT_MAX)));
    });
}

ExportDialog::~ExportDialog()
{
    delete ui;
}

QString ExportDialog::text(const char* key) const
{
    return languageEngine::text(le->exportTexts, QLatin1String(key));
}

QList<int> ExportDialog::tickedFields() const
{
    QList<int> ticked;
    for (int i = 0; i < fieldNames.size(); ++i) {
        const QListWidgetItem* item = ui->lwFields->item(i);
        if (item && item->checkState() == Qt::Checked)
            ticked.append(i);
    }
    return ticked;
}

QString ExportDialog::endText() const
{
    if (result() == QDialog::Accepted)
        return text("exported_str").arg(written).arg(QDir::toNativeSeparators(path));
    return ended;
}

QString ExportDialog::numberText(double value, const QLocale& locale)
{
    // A view writes its numbers without group separators (QAbstractItemView sets that option).
    QLocale shown = locale;
    shown.setNumberOptions(QLocale::OmitGroupSeparator);
    return shown.toString(value, 'f', QLocale::FloatingPointShortest);
}

QString ExportDialog::abandonedText(languageEngine* le, const QList<AbandonedExport>& abandoned)
{
    QStringList lines;
    for (const AbandonedExport& one : abandoned)
        lines << languageEngine::text(le->exportTexts, QStringLiteral("abandoned_str"))
                     .arg(QDir::toNativeSeparators(one.target), QDir::toNativeSeparators(one.copy));
    return lines.join(QLatin1Char('\n'));
}

ExportJob ExportDialog::job(std::shared_ptr<const ExportRows> taken) const
{
    ExportJob job;
    job.type = ui->rbCsv->isChecked() ? ExportType::Csv : ExportType::Xml;
    job.path = path;
    job.fieldNames = fieldNames;
    job.xmlKeys = xmlKeys;
    job.rootName = rootName;
    job.ticked = tickedFields();
    job.rows = std::move(taken);
    job.xmlFormat = xmlFormat;
    return job;
}

void ExportDialog::on_lwFields_itemClicked(QListWidgetItem* /*item*/)
{
    bool any = false;
    for (int i = 0; i < ui->lwFields->count() && !any; ++i)
        any = ui->lwFields->item(i)->checkState() == Qt::Checked;
    ui->pbExport->setEnabled(any);
}

void ExportDialog::on_rbCsv_toggled(bool checked)
{
    const QString csv = QStringLiteral(".csv");
    const QString xml = QStringLiteral(".xml");
    if (checked && path.endsWith(xml))
        path = path.chopped(4) + csv;
    else if (!checked && path.endsWith(csv))
        path = path.chopped(4) + xml;
    ui->lePath->setText(path);
}

void ExportDialog::on_pbBrowser_clicked()
{
    const QString filter = ui->rbCsv->isChecked() ? QStringLiteral("CSV files (*.csv)")
                                                  : QStringLiteral("XML files (*.xml)");
    const QString chosen = QFileDialog::getSaveFileName(
        this, le->session(QStringLiteral("export_btn")), path, filter);
    if (!chosen.isEmpty()) {
        path = chosen;
        // The save-file dialog asked whether to replace it.
        confirmedPath = QFileInfo::exists(chosen) ? chosen : QString();
    }
    ui->lePath->setText(path);
}

QString ExportDialog::failureText(const ExportOutcome& outcome) const
{
    const QString file = QDir::toNativeSeparators(path);
    QString failure = outcome.end == ExportOutcome::End::Cancelled
        ? text("cancelled_str").arg(file)
        : text("export_error_str").arg(file, outcome.error);
    // The user must learn where the file's earlier content went when it could not be put back.
    if (!outcome.keptCopy.isEmpty())
        failure += QLatin1Char('\n')
            + text("kept_left_str").arg(file, QDir::toNativeSeparators(outcome.keptCopy));
    return failure;
}

void ExportDialog::startExport(bool writeUnkept)
{
    std::shared_ptr<ExportRows> taken = rows ? rows() : nullptr;
    if (!taken)
        taken = std::make_shared<ExportTextRows>(QList<QList<QString>>());
    progress = std::make_shared<ExportProgress>();
    if (taken->count() > kInPlaceRows) {
        // Taken a slice at a time, then written on its thread while the dialog shows how far it
        // got.
        setWriting(true, taken->count());
        gathering = std::move(taken);
        gatherUnkept = writeUnkept;
        gatherSlice();
        return;
    }
    while (!taken->gather(kGatherSlice)) { }
    ExportJob now = job(std::move(taken));
    now.writeUnkept = writeUnkept;
    finishExport(writeExport(now, progress.get()));
}

void ExportDialog::gatherSlice()
{
    if (!writing || !gathering)
        return;
    if (!gathering->gather(kGatherSlice)) {
        gatherTimer.start();
        return;
    }
    ExportJob next = job(std::exchange(gathering, nullptr));
    next.writeUnkept = gatherUnkept;
    ui->pbProgress->setMaximum(int(std::min<qsizetype>(next.rows->count(), INT_MAX)));
    exports.run(
        [next, progress = progress, this](const ScanRunner::Current& current) -> ScanRunner::Done {
            const ExportOutcome outcome = writeExport(next, progress.get(), current);
            return [this, outcome] { finishExport(outcome); };
        });
}

void ExportDialog::setWriting(bool on, qsizetype rowCount)
{
    writing = on;
    for (QWidget* w : {static_cast<QWidget*>(ui->gbFields), static_cast<QWidget*>(ui->gbTypeFile),
                       static_cast<QWidget*>(ui->gbFile), static_cast<QWidget*>(ui->pbExport)})
        w->setEnabled(!on);
    ui->pbProgress->setVisible(on);
    if (on) {
        ui->pbProgress->setRange(0, int(std::min<qsizetype>(rowCount, INT_MAX)));
        ui->pbProgress->setValue(0);
        progressTimer.start();
    } else {
        progressTimer.stop();
        gatherTimer.stop();
        gathering.reset();
        cancelling = false;
        ui->pbCancel->setEnabled(true);
    }
}

void ExportDialog::finishExport(const ExportOutcome& outcome)
{
    const bool wasCancelling = cancelling;
    setWriting(false);
    switch (outcome.end) {
    case ExportOutcome::End::Written:
        written = outcome.rows;
        accept();
        return;
    case ExportOutcome::End::Cancelled:
        ended = failureText(outcome);
        if (!outcome.keptCopy.isEmpty())
            QMessageBox::critical(
                this, languageEngine::text(le->errorTexts, QStringLiteral("error_str")), ended);
        if (wasCancelling)
            QDialog::reject();
        return;
    case ExportOutcome::End::NotKept:
        // Nothing was touched: the user decides whether the file may be lost.
        if (QMessageBox::question(this, text("export_title"),
                                  text("unkept_str")
                                      .arg(QDir::toNativeSeparators(path),
                                           QDir::toNativeSeparators(outcome.keptFolder),
                                           outcome.error),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            == QMessageBox::Yes)
            startExport(true);
        return;
    case ExportOutcome::End::Failed:
        break;
    }
    // The user must learn that nothing (or not everything) reached the file.
    ended = failureText(outcome);
    QMessageBox::critical(this, languageEngine::text(le->errorTexts, QStringLiteral("error_str")),
                          ended);
    if (wasCancelling)
        QDialog::reject();
}

void ExportDialog::reject()
{
    if (writing) {
        if (gathering) {
            // Nothing was written yet.
            setWriting(false);
            ended = text("cancelled_str").arg(QDir::toNativeSeparators(path));
            QDialog::reject();
            return;
        }
        // The export ends at its next slice of rows and puts the file back as it was; the dialog
        // closes then. Unless it is taking its name already: then it ends written and accepts.
        if (progress->cancel()) {
            cancelling = true;
            ui->pbCancel->setEnabled(false);
        }
        return;
    }
    QDialog::reject();
}

bool ExportDialog::replaceAgreed()
{
    // Only a file is replaced: a pipe or a device is written into.
    if (!QFileInfo(path).isFile())
        return true;
    const QString file = QDir::toNativeSeparators(path);
    QString question;
    if (exportWritesInPlace(path)) {
        // The user learns before agreeing that the file itself is written over, and where its
        // content waits meanwhile.
        question
            = text("replace_in_place_str").arg(file, QDir::toNativeSeparators(exportKeptFolder()));
    } else {
        if (path == confirmedPath)
            return true;
        question = text("replace_str").arg(file);
    }
    return QMessageBox::question(this, text("export_title"), question,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

void ExportDialog::on_pbExport_clicked()
{
    if (writing || !replaceAgreed())
        return;
    startExport(false);
}
