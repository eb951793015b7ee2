#include "look/exportdialog.h"

#include "settings/languageengine.h"
#include "sqlrun/exportencoding.h"
#include "ui_exportdialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTextStream>
#include <QXmlStreamReader>

#include <algorithm>
#include <climits>

namespace {

// A name the XML reader accepts as an element name.
bool isXmlName(const QString& name)
{
    if (name.isEmpty())
        return false;
    QXmlStreamReader reader(QLatin1Char('<') + name + QLatin1String("/>"));
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

const QString& fieldText(const QList<QString>& row, int field)
{
    static const QString none;
    return field < row.size() ? row.at(field) : none;
}

// The dialog's CSV: a header line of the field names, then a line per row; every field quoted,
// separated by semicolons.
class CsvFormat : public ExportFormat
{
public:
    CsvFormat(QIODevice* device, QList<QString> names) : out(device), names(std::move(names))
    {
        out.setEncoding(QStringConverter::Utf8);
        out.setGenerateByteOrderMark(false);
    }
    void begin() override { row(names); }
    void row(const QList<QString>& texts) override
    {
        for (qsizetype i = 0; i < texts.size(); ++i) {
            if (i > 0)
                out << ';';
            out << csvField(texts.at(i));
        }
        out << '\n';
    }
    [[nodiscard]] bool ok() const override { return out.status() == QTextStream::Ok; }
    [[nodiscard]] bool end(bool /*whole*/) override
    {
        out.flush();
        return ok();
    }

private:
    QTextStream out;
    QList<QString> names;
};

// The dialog's XML: a root element holding a "Query" element per row, with an element per field
// named by its key.
class QueryXmlFormat : public ExportFormat
{
public:
    QueryXmlFormat(QIODevice* device, QList<QString> keys, QString rootName)
        : out(device), keys(std::move(keys)), rootName(std::move(rootName))
    {
        out.setEncoding(QStringConverter::Utf8);
        out.setGenerateByteOrderMark(false);
    }
    void begin() override
    {
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        out << '<' << rootName << ">\n";
    }
    void row(const QList<QString>& texts) override
    {
        out << "  <Query>\n";
        for (qsizetype i = 0; i < keys.size(); ++i) {
            const QString& key = keys.at(i);
            out << "    <" << key << '>' << xmlCharacterData(fieldText(texts, int(i))) << "</"
                << key << ">\n";
        }
        out << "  </Query>\n";
    }
    [[nodiscard]] bool ok() const override { return out.status() == QTextStream::Ok; }
    [[nodiscard]] bool end(bool whole) override
    {
        if (whole)
            out << "</" << rootName << ">\n";
        out.flush();
        return ok();
    }

private:
    QTextStream out;
    QList<QString> keys;
    QString rootName;
};

} // namespace

ExportDialog::ExportDialog(languageEngine* le, QWidget* parent, QList<QString> fieldNames,
                           QList<QString> xmlKeys, QList<QList<QString>> rows, QString path,
                           QString rootName, WorkerThreads* workers)
    : ExportDialog(FromSource(), le, parent, std::move(fieldNames), std::move(xmlKeys),
                   RowSource([held = std::make_shared<ExportTextRows>(std::move(rows))] {
                       return std::shared_ptr<ExportRows>(held);
                   }),
                   std::move(path), std::move(rootName), workers)
{ }

ExportDialog::ExportDialog(FromSource, languageEngine* le, QWidget* parent,
                           QList<QString> fieldNames, QList<QString> xmlKeys, RowSource rows,
                           QString path, QString rootName, WorkerThreads* workers)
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
    if (this->path.endsWith(QLatin1String(".xml")))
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

    setWindowTitle(languageEngine::text(le->exportTexts, QStringLiteral("export_title")));
    ui->gbFields->setTitle(languageEngine::text(le->exportTexts, QStringLiteral("fields_group")));
    ui->gbFile->setTitle(languageEngine::text(le->exportTexts, QStringLiteral("file_group")));
    ui->pbBrowser->setText(languageEngine::text(le->exportTexts, QStringLiteral("browse_btn")));
    ui->pbExport->setText(languageEngine::text(le->exportTexts, QStringLiteral("ok_btn")));
    ui->pbCancel->setText(languageEngine::text(le->exportTexts, QStringLiteral("cancel_btn")));
    ui->gbTypeFile->setTitle(
        languageEngine::text(le->exportTexts, QStringLiteral("type_file_group")));
    ui->pbProgress->hide();
    gatherTimer.setSingleShot(true);
    gatherTimer.setInterval(0);
    connect(&gatherTimer, &QTimer::timeout, this, &ExportDialog::gatherSlice);
    progressTimer.setInterval(100);
    connect(&progressTimer, &QTimer::timeout, this, [this] {
        if (progress)
            ui->pbProgress->setValue(int(std::min<qint64>(progress->rows.load(), INT_MAX)));
    });
}

ExportDialog::~ExportDialog()
{
    delete ui;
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

QString ExportDialog::xmlKey(int field) const
{
    const QString key = xmlKeys.value(field);
    return isXmlName(key) ? key : QStringLiteral("field%1").arg(field + 1);
}

QString ExportDialog::writtenText(qsizetype rows) const
{
    return languageEngine::text(le->exportTexts, QStringLiteral("exported_str"))
        .arg(rows)
        .arg(QDir::toNativeSeparators(path));
}

QString ExportDialog::endText() const
{
    return result() == QDialog::Accepted ? writtenText(written) : ended;
}

QString ExportDialog::numberText(double value, const QLocale& locale)
{
    // A view writes its numbers without group separators (QAbstractItemView sets that option).
    QLocale shown = locale;
    shown.setNumberOptions(QLocale::OmitGroupSeparator);
    return shown.toString(value, 'f', QLocale::FloatingPointShortest);
}

std::shared_ptr<ExportRows> ExportDialog::takeAllRows() const
{
    std::shared_ptr<ExportRows> taken = rows ? rows() : nullptr;
    if (!taken)
        return std::make_shared<ExportTextRows>(QList<QList<QString>>());
    while (!taken->gather(kGatherSlice)) { }
    return taken;
}

ExportDialog::Job ExportDialog::job(Format format, std::shared_ptr<const ExportRows> taken) const
{
    Job job;
    job.format = format;
    job.path = path;
    job.fieldNames = fieldNames;
    for (int field = 0; field < fieldNames.size(); ++field)
        job.xmlKeys.append(xmlKey(field));
    job.rootName = isXmlName(rootName) ? rootName : QStringLiteral("Queries");
    job.ticked = tickedFields();
    job.rows = std::move(taken);
    job.xmlFormat = xmlFormat;
    return job;
}

ExportDialog::Outcome ExportDialog::write(const Job& job)
{
    return write(job, {}, nullptr);
}

ExportDialog::Outcome ExportDialog::write(const Job& job, const std::function<bool()>& current,
                                          Progress* progress)
{
    const auto stop = [&current, progress] {
        return (current && !current()) || (progress && progress->state == Progress::Cancelled);
    };
    Outcome outcome;
    ExportFile file(job.path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        outcome.error = file.errorString();
        return outcome;
    }
    QList<QString> names;
    QList<QString> keys;
    for (const int field : job.ticked) {
        names.append(job.fieldNames.value(field));
        keys.append(job.xmlKeys.value(field));
    }
    std::unique_ptr<ExportFormat> format;
    if (job.format == Format::Csv)
        format = std::make_unique<CsvFormat>(file.device(), names);
    else if (job.xmlFormat)
        format = job.xmlFormat(file.device(), job.ticked);
    else
        format = std::make_unique<QueryXmlFormat>(file.device(), keys, job.rootName);
    const qsizetype count = job.rows->count();
    QList<QString> texts;
    QList<QString> ticked(job.ticked.size());
    format->begin();
    if (job.gate)
        job.gate(WriteStep::FirstRow);
    bool stopped = false;
    for (qsizetype r = 0; r < count; ++r) {
        // Asked once per slice of rows: a cancelled export ends within milliseconds.
        if (r % 256 == 0) {
            if (stop() || !job.rows->readError().isEmpty()) {
                stopped = true;
                break;
            }
            if (progress)
                progress->rows.store(r, std::memory_order_relaxed);
            if (!format->ok())
                break;
        }
        texts.clear();
        job.rows->texts(r, texts);
        for (qsizetype i = 0; i < job.ticked.size(); ++i)
            ticked[i] = fieldText(texts, job.ticked.at(i));
        format->row(ticked);
        ++outcome.rows;
    }
    const QString readError = job.rows->readError();
    stopped = stopped || !readError.isEmpty();
    const bool formatted = format->end(!stopped);
    format.reset();
    // From here on a cancel is too late: the file takes its name, whole.
    int running = Progress::Running;
    if (progress && !stopped
        && !progress->state.compare_exchange_strong(running, Progress::Committing))
        stopped = true;
    if (job.gate && !stopped)
        job.gate(WriteStep::Committing);
    if (stopped || !formatted)
        file.cancel();
    if (!file.commit()) {
        outcome.error = readError.isEmpty() ? file.errorString() : readError;
        return outcome;
    }
    if (progress)
        progress->rows.store(count, std::memory_order_relaxed);
    outcome.ok = true;
    return outcome;
}

bool ExportDialog::writeNow(Format format, QString* error)
{
    const Outcome outcome = write(job(format, takeAllRows()), {}, nullptr);
    if (!outcome.ok) {
        if (error)
            *error = outcome.error;
        return false;
    }
    written = outcome.rows;
    return true;
}

bool ExportDialog::exportCSV(QString* error)
{
    return writeNow(Format::Csv, error);
}

bool ExportDialog::exportXML(QString* error)
{
    return writeNow(Format::Xml, error);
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

QString ExportDialog::failureText(const QString& error) const
{
    return languageEngine::text(le->exportTexts, QStringLiteral("export_error_str"))
        .arg(QDir::toNativeSeparators(path), error);
}

bool ExportDialog::exportChosen(QString* failure)
{
    if (writing)
        return true;
    const Format format = ui->rbCsv->isChecked() ? Format::Csv : Format::Xml;
    std::shared_ptr<ExportRows> taken = rows ? rows() : nullptr;
    if (taken && taken->count() > kInPlaceRows) {
        // Taken a slice at a time, then written on its thread while the dialog shows how far it
        // got.
        progress = std::make_shared<Progress>();
        setWriting(true, taken->count());
        gathering = std::move(taken);
        gatherFormat = format;
        gatherSlice();
        return true;
    }
    if (!taken)
        taken = std::make_shared<ExportTextRows>(QList<QList<QString>>());
    while (!taken->gather(kGatherSlice)) { }
    const Outcome outcome = write(job(format, std::move(taken)));
    written = outcome.rows;
    if (!outcome.ok) {
        if (failure)
            *failure = failureText(outcome.error);
        return false;
    }
    accept();
    return true;
}

void ExportDialog::gatherSlice()
{
    if (!writing || !gathering)
        return;
    if (!gathering->gather(kGatherSlice)) {
        gatherTimer.start();
        return;
    }
    Job next = job(gatherFormat, std::exchange(gathering, nullptr));
    next.gate = writeGate;
    ui->pbProgress->setMaximum(int(std::min<qsizetype>(next.rows->count(), INT_MAX)));
    exports.run(
        [next, progress = progress, this](const ScanRunner::Current& current) -> ScanRunner::Done {
            const Outcome outcome = write(next, current, progress.get());
            return [this, outcome] { finishWriting(outcome); };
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
    }
}

void ExportDialog::finishWriting(const Outcome& outcome)
{
    setWriting(false);
    if (outcome.ok) {
        written = outcome.rows;
        accept();
        emit exportFinished(true, QString());
        return;
    }
    const QString failure = failureText(outcome.error);
    ended = failure;
    emit exportFinished(false, failure);
    QMessageBox::critical(this, languageEngine::text(le->errorTexts, QStringLiteral("error_str")),
                          failure);
}

void ExportDialog::reject()
{
    if (writing) {
        // The export ends at its next slice of rows and its file never takes the name; unless
        // it is taking it already: then the export ends written and accepts the dialog.
        int running = Progress::Running;
        if (!progress->state.compare_exchange_strong(running, Progress::Cancelled))
            return;
        exports.cancel();
        setWriting(false);
        ended = languageEngine::text(le->exportTexts, QStringLiteral("cancelled_str"))
                    .arg(QDir::toNativeSeparators(path));
    }
    QDialog::reject();
}

bool ExportDialog::replaceAgreed()
{
    // Only a file is replaced: a pipe or a device is written into.
    if (!QFileInfo(path).isFile() || path == confirmedPath)
        return true;
    return QMessageBox::question(
               this, languageEngine::text(le->exportTexts, QStringLiteral("export_title")),
               languageEngine::text(le->exportTexts, QStringLiteral("replace_str"))
                   .arg(QDir::toNativeSeparators(path)),
               QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

void ExportDialog::on_pbExport_clicked()
{
    if (writing || !replaceAgreed())
        return;
    QString failure;
    // The user must learn that nothing (or not everything) reached the file.
    if (!exportChosen(&failure)) {
        ended = failure;
        QMessageBox::critical(
            this, languageEngine::text(le->errorTexts, QStringLiteral("error_str")), failure);
    }
}
