#include "sqleditor/responsewidget.h"

#include "look/appicons.h"
#include "look/dataviewerwidget.h"
#include "look/exportdialog.h"
#include "look/statementtext.h"
#include "look/styleengine.h"
#include "look/tablebuttondelegate.h"
#include "settings/languageengine.h"
#include "sqlrun/exportencoding.h"
#include "sqlrun/serverdiagnostics.h"
#include "sqlrun/sqlresultstore.h"
#include "ui_responsewidget.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QXmlStreamWriter>

#include <cmath>
#include <map>
#include <set>

namespace {

// The filter reaches the model this long after the last keystroke.
constexpr int filterDelayMs = 180;
// Column widths look at this many rows, and at this many characters of each value.
constexpr int widthSampleRows = 64;
constexpr int widthSampleChars = 256;
constexpr int minColumnWidth = 60;
constexpr int maxColumnWidth = 480;
// An export reads the result in slices of this many rows: a slice of a sorted spilled result is
// read in file order, so each page of the file is decoded once per slice, and a slice of rows of
// a few hundred bytes stays within a few tens of MiB.
constexpr int exportSliceRows = 131072;

const QString& emDash()
{
    static const QString text(QChar(0x2014));
    return text;
}

// The text an export writes for a value of the result: bytes (BLOB, bytea, BIT) as "0x" and their
// hexadecimal digits, since they have no text of their own; NULL as "(null)"; else the value's
// text.
QString exportText(const QVariant& value)
{
    if (value.isNull())
        return QStringLiteral("(null)");
    if (value.metaType().id() == QMetaType::QByteArray)
        return QLatin1String("0x") + QString::fromLatin1(value.toByteArray().toHex());
    return value.toString();
}

QString clipboardField(const QString& text)
{
    if (!text.contains(u'\t') && !text.contains(u'\n') && !text.contains(u'\r')
        && !text.contains(u'"'))
        return text;
    return csvField(text);
}

const QRegularExpression& xmlNamePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^[\\p{L}_][\\p{L}\\p{N}_.-]*$"));
    return pattern;
}

bool validDuration(const QVariant& value, double* seconds)
{
    bool ok = false;
    const double d = value.toDouble(&ok);
    if (!ok || value.isNull() || !std::isfinite(d) || d < 0)
        return false;
    *seconds = d;
    return true;
}

// The rows a result grid's export writes: the grid's view when Export was pressed, read on the
// export's thread through a reader of its own (the model's reader belongs to the window's thread)
// a slice at a time, as the texts exportText gives. A spill file that cannot be read back ends the
// export with its error, which the grid learns through `failure`; an error the grid already knew
// ends it at once. The rows, their reader and their slice go with the export, on its thread.
class ResultExportRows : public ExportRows
{
public:
    ResultExportRows(SqlResultView view, std::shared_ptr<ResponseWidget::ExportFailure> failure)
        : view(std::move(view)), failure(std::move(failure))
    { }

    [[nodiscard]] qsizetype count() const override { return view.count(); }

    void texts(qsizetype row, QList<QString>& out) const override
    {
        if (row < sliceFirst || row >= sliceFirst + slice.size())
            readSlice(row);
        out.clear();
        if (row < sliceFirst || row >= sliceFirst + slice.size())
            return;
        for (const QVariant& value : slice.at(row - sliceFirst))
            out.append(exportText(value));
    }

    [[nodiscard]] QString readError() const override { return failure->text(); }

private:
    void readSlice(qsizetype row) const
    {
        if (!failure->text().isEmpty())
            return;
        if (view.result.store && !reader)
            reader = std::make_unique<SqlResultReader>(view.result.store);
        sliceFirst = row - row % exportSliceRows;
        slice = view.rows(int(sliceFirst), exportSliceRows, reader.get());
        if (reader && !reader->errorText().isEmpty())
            failure->set(reader->errorText());
    }

    SqlResultView view;
    std::shared_ptr<ResponseWidget::ExportFailure> failure;
    mutable std::unique_ptr<SqlResultReader> reader;
    mutable QList<QList<QVariant>> slice;
    mutable qsizetype sliceFirst = 0;
};

// The grid's XML: the statement, then a "Row" element per row holding an element per column,
// named by the column when that is an XML name, else "Column" with the name as an attribute.
class ResultXmlFormat : public ExportFormat
{
public:
    ResultXmlFormat(QIODevice* device, QString sql, QStringList headers, QList<bool> named)
        : xml(device), sql(std::move(sql)), headers(std::move(headers)), named(std::move(named))
    {
        xml.setAutoFormatting(true);
    }
    void begin() override
    {
        xml.writeStartDocument();
        xml.writeStartElement(QStringLiteral("Execution"));
        xml.writeStartElement(QStringLiteral("Query"));
        writeXmlCharacters(xml, sql);
        xml.writeEndElement();
        xml.writeStartElement(QStringLiteral("Data"));
    }
    void row(const QList<QString>& texts) override
    {
        xml.writeStartElement(QStringLiteral("Row"));
        for (qsizetype c = 0; c < texts.size() && c < headers.size(); ++c) {
            if (named.at(c)) {
                xml.writeStartElement(headers.at(c));
            } else {
                xml.writeStartElement(QStringLiteral("Column"));
                xml.writeAttribute(QStringLiteral("name"), xmlSafeText(headers.at(c)));
            }
            writeXmlCharacters(xml, texts.at(c));
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    [[nodiscard]] bool ok() const override { return !xml.hasError(); }
    [[nodiscard]] bool end(bool whole) override
    {
        if (whole) {
            xml.writeEndElement();
            xml.writeEndElement();
            xml.writeEndDocument();
        }
        return ok();
    }

private:
    QXmlStreamWriter xml;
    QString sql;
    QStringList headers; // of the columns written, in order
    QList<bool> named;
};

} // namespace

ResponseWidget::ResponseWidget(const SqlResultData& data, const AppServices& appServices,
                               double elapsedMs, const QString& title, QWidget* parent,
                               bool profileMode)
    : QWidget(parent), ui(new Ui_ResponseWidget), services(appServices)
{
    ui->setupUi(this);
    AppIcons::apply(this);
    setWindowTitle(title);
    sql = data.sql;

    if (services.le)
        connect(services.le, &languageEngine::languageChange, this,
                &ResponseWidget::changeLanguage);

    if (!profileMode) {
        resultModel = new SqlResultModel(data, this, services.workers);
        connect(resultModel, &SqlResultModel::readError, this, [this](const QString& message) {
            setProperty("resultReadError", message);
            ui->lbStatus->setText(message);
        });
    }

    proxy.setSourceModel(resultModel ? static_cast<QAbstractItemModel*>(resultModel)
                                     : &profileModel);
    proxy.setDynamicSortFilter(true);
    proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
    proxy.setFilterKeyColumn(profileMode ? 0 : -1);

    profileModel.setColumnCount(data.record.count());

    QHeaderView* header = ui->table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    ui->table->setSortingEnabled(false);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    ui->table->setModel(&proxy);
    ui->table->setSortingEnabled(true);
    connect(header, &QHeaderView::sortIndicatorChanged, ui->table, &QTableView::sortByColumn);

    delegate = new TableButtonDelegate(services.se, ui->table, true);
    ui->table->setItemDelegate(delegate);
    connect(delegate, &TableButtonDelegate::buttonClicked, this, &ResponseWidget::showData);

    for (int i = 0; i < data.record.count(); ++i)
        profileModel.setHeaderData(i, Qt::Horizontal, data.record.fieldName(i), Qt::EditRole);

    ui->table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ui->table->setSelectionBehavior(QAbstractItemView::SelectItems);
    ui->table->setContextMenuPolicy(Qt::ActionsContextMenu);
    copyAction = new QAction(ui->table);
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(copyAction, &QAction::triggered, this, [this] { copyProfileSelection(false); });
    copyRowsAction = new QAction(ui->table);
    connect(copyRowsAction, &QAction::triggered, this, [this] { copyProfileSelection(true); });
    ui->table->addAction(copyAction);
    ui->table->addAction(copyRowsAction);

    if (profileMode)
        buildProfileMode(data);
    else
        buildResultMode(data, elapsedMs);
    changeLanguage();
}

ResponseWidget::~ResponseWidget()
{
    // The grid lets go of the proxy before the proxy (a member) goes.
    ui->table->setModel(nullptr);
    delete ui;
}

QString ResponseWidget::sqlText(const QString& key) const
{
    return services.le ? services.le->sql(key) : QStringLiteral("no_translate");
}

QString ResponseWidget::readErrorText() const
{
    return property("resultReadError").toString();
}

void ResponseWidget::buildResultMode(const SqlResultData& data, double elapsedMs)
{
    ui->lbStatusHeader->setText(sqlText(QStringLiteral("status_str")));
    const QString elapsed = QLocale::system().toString(elapsedMs, 'f', elapsedMs < 1 ? 3 : 0);
    statusLine = sqlText(QStringLiteral("status_duration_str")) + QLatin1String(" - ") + elapsed
        + u' ' + sqlText(QStringLiteral("status_ms_str")) + QLatin1String(", ")
        + sqlText(QStringLiteral("status_rows_str")) + QLatin1String(" - ")
        + QString::number(data.rowCount());

    delegate->barColumn = -1;
    const QString colour = services.se
        ? services.se->sql_tab.value(QStringLiteral("data_txt_clr"), QStringLiteral("#3a9790"))
        : QStringLiteral("#3a9790");
    delegate->setTextColor(QColor::fromString(colour));
    delegate->colourNulls = true;
    delegate->upperColumn = -1;

    setColumnWidths();

    connect(resultModel, &QAbstractItemModel::rowsInserted, this, &ResponseWidget::updateRowCounts);
    connect(resultModel, &QAbstractItemModel::modelReset, this, &ResponseWidget::updateRowCounts);
    connect(resultModel, &QAbstractItemModel::modelReset, this,
            &ResponseWidget::widenColumnsToRows);
    connect(resultModel, &SqlResultModel::busyChanged, this, [this](bool busy) {
        ui->resultScanProgress->setVisible(busy);
        updateEnabled();
    });

    if (data.error.isValid())
        statusLine = sqlErrorMessage(data.error);
    ui->lbStatus->setText(statusLine);

    // Ctrl+End goes to the last row of the result, not of the rows fetched so far.
    ui->table->installEventFilter(this);

    filterTimer.setSingleShot(true);
    filterTimer.setInterval(filterDelayMs);
    connect(&filterTimer, &QTimer::timeout, this, [this] {
        resultModel->setFilter(ui->edFilter->text());
        updateEnabled();
    });
}

void ResponseWidget::setWarnings(qint64 count, const QStringList& texts)
{
    if (!resultModel || count <= 0)
        return;
    statusLine
        += QLatin1String(", ") + tr("Warnings") + QLatin1String(" - ") + QString::number(count);
    ui->lbStatus->setText(statusLine);
    ui->lbStatus->setToolTip(warningsToolTip(count, texts));
}

QString ResponseWidget::warningsToolTip(qint64 count, const QStringList& texts)
{
    // Rich text, so that a long warning wraps instead of running off the screen.
    QStringList lines;
    for (const QString& text : texts)
        lines.append(text.toHtmlEscaped());
    if (count > texts.size())
        lines.append(tr("... and %1 more").arg(count - texts.size()).toHtmlEscaped());
    return QStringLiteral("<qt>") + lines.join(QLatin1String("<br/>")) + QStringLiteral("</qt>");
}

bool ResponseWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->table && event->type() == QEvent::KeyPress && resultModel) {
        const auto* key = static_cast<const QKeyEvent*>(event);
        if (key->key() == Qt::Key_End && (key->modifiers() & Qt::ControlModifier))
            resultModel->fetchAll();
    }
    return QWidget::eventFilter(watched, event);
}

bool ResponseWidget::unsettled() const
{
    return (resultModel && resultModel->isBusy()) || filterTimer.isActive();
}

void ResponseWidget::updateEnabled()
{
    const bool enabled = !unsettled();
    ui->btnExport->setEnabled(enabled);
    ui->table->setEnabled(enabled);
}

void ResponseWidget::updateRowCounts()
{
    ui->resultRowCounts->setText(tr("Loaded: %1 of %2 matching rows")
                                     .arg(resultModel->rowCount())
                                     .arg(resultModel->matchingRowCount()));
}

int ResponseWidget::fittingColumnWidth(int column) const
{
    const QFontMetrics metrics(ui->table->font());
    const int sampled = std::min(resultModel->matchingRowCount(), widthSampleRows);
    int width = metrics.horizontalAdvance(
                    resultModel->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString())
        + 32;
    for (int j = 0; j < sampled; ++j) {
        const QString text = resultModel->valueAt(j, column).toString().left(widthSampleChars);
        width = std::max(width, metrics.horizontalAdvance(text) + 24);
    }
    return std::min(std::max(width, minColumnWidth), maxColumnWidth);
}

void ResponseWidget::setColumnWidths()
{
    for (int i = 0; i < resultModel->columnCount(); ++i)
        ui->table->setColumnWidth(i, fittingColumnWidth(i));
}

void ResponseWidget::widenColumnsToRows()
{
    // The first rows of a new order may be wider than those the columns were sized for (a
    // descending sort brings 1400000 where 7 was): a column grows so that they show whole, and
    // never shrinks, so that a width the user chose stays.
    for (int i = 0; i < resultModel->columnCount(); ++i) {
        const int width = fittingColumnWidth(i);
        if (width > ui->table->columnWidth(i))
            ui->table->setColumnWidth(i, width);
    }
}

void ResponseWidget::buildProfileMode(const SqlResultData& data)
{
    ui->wStatus->hide();
    ui->table->setColumnWidth(0, 130);
    proxy.setSortRole(Qt::UserRole);

    const auto updateActions = [this] {
        const bool selected = ui->table->selectionModel()->hasSelection();
        copyAction->setEnabled(selected);
        copyRowsAction->setEnabled(selected);
    };
    updateActions();
    connect(ui->table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            updateActions);

    delegate->barColumn = 1;
    delegate->barRole = Qt::UserRole;
    delegate->setTextColor(StyleEngine::uiColor(QStringLiteral("text_clr"), QColor()));
    delegate->colourNulls = false;
    delegate->upperColumn = 0;

    const int n = data.record.count();
    bool allValid = true;
    double total = 0;
    double longest = 0;
    QList<double> durations;
    std::unique_ptr<SqlResultReader> reader;
    if (data.store)
        reader = std::make_unique<SqlResultReader>(data.store);
    const int rowCount = data.rowCount();
    for (int r = 0; r < rowCount; ++r) {
        const QList<QVariant> values = reader ? reader->row(r) : data.rows.at(r);
        QList<QStandardItem*> items;
        const QString name = values.value(0).toString();
        auto* stage = new QStandardItem(name);
        stage->setData(name, Qt::UserRole);
        stage->setToolTip(toTooltipStr(name));
        items.append(stage);
        if (n > 1) {
            double seconds = 0;
            auto* duration = new QStandardItem;
            if (validDuration(values.value(1), &seconds)) {
                duration->setText(QString::number(seconds, 'f', 6));
                duration->setData(seconds, Qt::UserRole);
                total += seconds;
                longest = std::max(longest, seconds);
                durations.append(seconds);
            } else {
                allValid = false;
                durations.append(-1);
            }
            items.append(duration);
        }
        for (int c = 2; c < n; ++c) {
            auto* item = new QStandardItem(values.value(c).toString());
            item->setData(values.value(c), Qt::UserRole);
            items.append(item);
        }
        profileModel.appendRow(items);
    }
    profileModel.setColumnCount(n + 1);
    allValid = allValid && total > 0 && std::isfinite(total);
    for (int r = 0; r < rowCount; ++r) {
        auto* share = new QStandardItem(emDash());
        share->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        if (allValid) {
            const double percent = durations.at(r) / total * 100;
            share->setText(tr("%1%").arg(QLocale().toString(percent, 'f', 2)));
            share->setData(percent, Qt::UserRole);
        }
        profileModel.setItem(r, n, share);
    }
    delegate->barMax = longest;
    if (longest == 0)
        delegate->barColumn = -1;
}

void ResponseWidget::setProfileTimeUnit(ProfileTimeUnit unit)
{
    if (resultModel || profileModel.columnCount() < 2)
        return;
    for (int r = 0; r < profileModel.rowCount(); ++r) {
        QStandardItem* item = profileModel.item(r, 1);
        if (!item)
            continue;
        const QVariant seconds = item->data(Qt::UserRole);
        item->setText(seconds.isValid() ? formatProfileTime(seconds.toDouble(), unit, 15)
                                        : emDash());
    }
    ui->table->resizeColumnToContents(1);
}

void ResponseWidget::on_edFilter_textChanged(QString const& text)
{
    if (resultModel) {
        filterTimer.start();
        updateEnabled();
    } else {
        proxy.setFilterFixedString(text);
    }
    ui->label_2->setPixmap(AppIcons::pixmap(
        text.isEmpty() ? QStringLiteral("filter_start") : QStringLiteral("filter_stop"), this, 16));
}

void ResponseWidget::changeLanguage()
{
    ui->btnExport->setText(sqlText(QStringLiteral("export_btn")));
    ui->label->setText(sqlText(QStringLiteral("filter_str")) + u':');
    copyAction->setText(tr("Copy"));
    copyRowsAction->setText(tr("Copy rows"));
    if (resultModel) {
        const QString tip = tr("Sorting and filtering use the full result. Export saves all "
                               "matching rows; copy uses the selection.");
        ui->edFilter->setToolTip(tip);
        ui->btnExport->setToolTip(tip);
        ui->table->horizontalHeader()->setToolTip(tip);
        updateRowCounts();
        return;
    }
    const int n = profileModel.columnCount() - 1;
    if (n >= 1) {
        profileModel.setHeaderData(0, Qt::Horizontal, tr("Status"));
        if (n >= 2)
            profileModel.setHeaderData(1, Qt::Horizontal, tr("Duration"));
        profileModel.setHeaderData(n, Qt::Horizontal, tr("Share"));
    }
}

void ResponseWidget::showData(QModelIndex index)
{
    DataViewerWidget viewer(services.le, services.clipboard,
                            proxy.data(index, Qt::DisplayRole).toString(), this);
    viewer.exec();
}

void ResponseWidget::copyProfileSelection(bool rows)
{
    const QModelIndexList indexes = ui->table->selectionModel()->selectedIndexes();
    if (indexes.isEmpty())
        return;
    const auto refuseAfterReadError = [this] {
        const QString error = readErrorText();
        if (error.isEmpty())
            return false;
        ui->lbStatus->setText(tr("Nothing was copied: %1").arg(error));
        return true;
    };
    if (refuseAfterReadError())
        return;

    QString text;
    if (!rows && indexes.size() == 1) {
        text = proxy.data(indexes.first(), Qt::DisplayRole).toString();
    } else {
        std::map<int, std::set<int>> selected;
        std::set<int> selectedColumns;
        for (const QModelIndex& index : indexes) {
            selected[index.row()].insert(index.column());
            selectedColumns.insert(index.column());
        }
        const QHeaderView* header = ui->table->horizontalHeader();
        QList<int> columns;
        for (int visual = 0; visual < header->count(); ++visual) {
            const int logical = header->logicalIndex(visual);
            if (header->isSectionHidden(logical))
                continue;
            if (!rows && !selectedColumns.count(logical))
                continue;
            columns.append(logical);
        }
        QStringList lines;
        for (const auto& [row, rowColumns] : selected) {
            QStringList fields;
            for (int column : std::as_const(columns)) {
                if (rows || rowColumns.count(column))
                    fields.append(clipboardField(
                        proxy.data(proxy.index(row, column), Qt::DisplayRole).toString()));
                else
                    fields.append(QString());
            }
            lines.append(fields.join(u'\t'));
        }
        text = lines.join(u'\n');
    }
    // A row that could not be read back has no text: nothing is copied as if it were empty.
    if (refuseAfterReadError())
        return;
    if (services.clipboard)
        services.clipboard->setText(text, QClipboard::Clipboard);
}

QString ResponseWidget::proposedExportPath() const
{
    return QStandardPaths::writableLocation(QStandardPaths::HomeLocation) + u'/' + windowTitle()
        + QLatin1String(".xml");
}

void ResponseWidget::on_btnExport_clicked()
{
    if (unsettled())
        return;
    if (!services.le)
        return;
    // The rows are taken when Export is pressed in the dialog, and a large result is written on
    // the dialog's thread while the window goes on.
    const auto failure = std::make_shared<ExportFailure>();
    ExportDialog dialog(
        services.le, this, exportedHeaders(allColumns()),
        [this, failure]() -> std::shared_ptr<ExportRows> { return exportRows(failure); },
        proposedExportPath(), xmlFormat(), services.workers);
    dialog.exec();
    exportEnded(*failure);
    if (const QString ended = dialog.endText(); !ended.isEmpty()) {
        ui->lbStatus->setText(ended);
        ui->lbStatus->setToolTip(ended);
    }
}

void ResponseWidget::ExportFailure::set(const QString& text)
{
    error = text;
    failed.store(true, std::memory_order_release);
}

QString ResponseWidget::ExportFailure::text() const
{
    return failed.load(std::memory_order_acquire) ? error : QString();
}

std::shared_ptr<ExportRows>
ResponseWidget::exportRows(const std::shared_ptr<ExportFailure>& failure) const
{
    if (resultModel) {
        const QString known
            = !readErrorText().isEmpty() ? readErrorText() : resultModel->readErrorText();
        if (!known.isEmpty())
            failure->set(known);
        return std::make_shared<ResultExportRows>(resultModel->view(), failure);
    }
    QList<QList<QString>> rows;
    rows.reserve(proxy.rowCount());
    for (int r = 0; r < proxy.rowCount(); ++r) {
        QList<QString> texts;
        for (int c = 0; c < proxy.columnCount(); ++c)
            texts.append(proxy.data(proxy.index(r, c), Qt::DisplayRole).toString());
        rows.append(texts);
    }
    return std::make_shared<ExportTextRows>(std::move(rows));
}

ExportFormatMaker ResponseWidget::xmlFormat() const
{
    // Everything the format needs is taken here, on the window's thread.
    const QStringList headers = exportedHeaders(allColumns());
    QList<bool> named;
    for (const QString& h : headers)
        named.append(xmlNamePattern().match(h).hasMatch());
    return [sql = sql, headers, named](QIODevice* device, const QList<int>& fields) {
        QStringList chosen;
        QList<bool> chosenNamed;
        for (const int field : fields) {
            chosen.append(headers.value(field));
            chosenNamed.append(named.value(field));
        }
        return std::make_unique<ResultXmlFormat>(device, sql, chosen, chosenNamed);
    };
}

void ResponseWidget::exportEnded(const ExportFailure& failure)
{
    // The grid learns of a spill file that an export could not read back, as when it reads it
    // itself: nothing copies from it any more.
    const QString error = failure.text();
    if (!error.isEmpty() && readErrorText().isEmpty())
        setProperty("resultReadError", error);
}

QStringList ResponseWidget::exportedHeaders(const QList<int>& columns) const
{
    QStringList headers;
    for (int c : columns)
        headers.append(proxy.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
    return headers;
}

QList<int> ResponseWidget::allColumns() const
{
    QList<int> columns;
    for (int c = 0; c < proxy.columnCount(); ++c)
        columns.append(c);
    return columns;
}
