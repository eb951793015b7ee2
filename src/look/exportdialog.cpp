#include "look/exportdialog.h"

#include "settings/languageengine.h"
#include "sqlrun/exportencoding.h"
#include "ui_exportdialog.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLocale>
#include <QMessageBox>
#include <QTextStream>
#include <QXmlStreamReader>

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

QString fieldText(const QList<QString>& row, int field)
{
    return field < row.size() ? row.at(field) : QString();
}

} // namespace

ExportDialog::ExportDialog(languageEngine* le, QWidget* parent, QList<QString> fieldNames,
                           QList<QString> xmlKeys, QList<QList<QString>> rows, QString path,
                           QString rootName)
    : QDialog(parent), ui(new Ui::ExportDialog), le(le), fieldNames(std::move(fieldNames)),
      xmlKeys(std::move(xmlKeys)), rows(std::move(rows)), path(std::move(path)),
      rootName(std::move(rootName))
{
    setUp();
}

ExportDialog::ExportDialog(languageEngine* le, QWidget* parent, QList<QString> fieldNames,
                           QString path, Writer writer)
    : QDialog(parent), ui(new Ui::ExportDialog), le(le), fieldNames(std::move(fieldNames)),
      path(std::move(path)), writer(std::move(writer))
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

namespace {

// Writes path as UTF-8 text without a byte order mark, through write; false, with the file's
// error text in error, when the file cannot be opened or a write or the close fails.
template<typename Write>
bool writeTextFile(const QString& path, QString* error, Write write)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    QTextStream out(&file);
    out.setEncoding(QStringConverter::Utf8);
    out.setGenerateByteOrderMark(false);
    write(out);
    out.flush();
    const bool written = out.status() == QTextStream::Ok && file.error() == QFileDevice::NoError;
    file.close();
    if (!written || file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace

QString ExportDialog::writtenText(qsizetype rows) const
{
    return languageEngine::text(le->exportTexts, QStringLiteral("exported_str"))
        .arg(rows)
        .arg(QDir::toNativeSeparators(path));
}

QString ExportDialog::numberText(double value, const QLocale& locale)
{
    // A view writes its numbers without group separators (QAbstractItemView sets that option).
    QLocale shown = locale;
    shown.setNumberOptions(QLocale::OmitGroupSeparator);
    return shown.toString(value, 'f', QLocale::FloatingPointShortest);
}

bool ExportDialog::exportCSV(QString* error)
{
    return writeTextFile(path, error, [this](QTextStream& out) {
        QStringList line;
        for (const int field : tickedFields())
            line.append(csvField(fieldNames.at(field)));
        out << line.join(QLatin1Char(';')) << '\n';
        for (const QList<QString>& row : std::as_const(rows)) {
            line.clear();
            for (const int field : tickedFields())
                line.append(csvField(fieldText(row, field)));
            out << line.join(QLatin1Char(';')) << '\n';
        }
    });
}

bool ExportDialog::exportXML(QString* error)
{
    return writeTextFile(path, error, [this](QTextStream& out) {
        const QString root = isXmlName(rootName) ? rootName : QStringLiteral("Queries");
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        out << '<' << root << ">\n";
        for (const QList<QString>& row : std::as_const(rows)) {
            out << "  <Query>\n";
            for (const int field : tickedFields()) {
                const QString key = xmlKey(field);
                out << "    <" << key << '>' << xmlCharacterData(fieldText(row, field)) << "</"
                    << key << ">\n";
            }
            out << "  </Query>\n";
        }
        out << "</" << root << ">\n";
    });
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
    if (!chosen.isEmpty())
        path = chosen;
    ui->lePath->setText(path);
}

bool ExportDialog::exportChosen(QString* failure)
{
    QString error;
    const bool csv = ui->rbCsv->isChecked();
    const bool written = writer
        ? writer(csv ? Format::Csv : Format::Xml, path, tickedFields(), &error)
        : (csv ? exportCSV(&error) : exportXML(&error));
    if (!written) {
        if (failure)
            *failure = languageEngine::text(le->exportTexts, QStringLiteral("export_error_str"))
                           .arg(QDir::toNativeSeparators(path), error);
        return false;
    }
    accept();
    return true;
}

void ExportDialog::on_pbExport_clicked()
{
    QString failure;
    // The user must learn that nothing (or not everything) reached the file.
    if (!exportChosen(&failure))
        QMessageBox::critical(
            this, languageEngine::text(le->errorTexts, QStringLiteral("error_str")), failure);
}
