#include "sessionviews/archivewidget.h"

#include "look/statementcount.h"
#include "look/statementtext.h"
#include "look/styleengine.h"
#include "look/tablestatusdelegate.h"
#include "look/tablewidgetdate.h"
#include "look/tablewidgetdouble.h"
#include "look/tablewidgetint.h"
#include "sessions/sessionarchive.h"
#include "sessionviews/commentdialog.h"
#include "sessionviews/comparewidget.h"
#include "settings/languageengine.h"
#include "ui_archivewidget.h"

#include <QHeaderView>
#include <QLocale>
#include <QMessageBox>
#include <QSet>

namespace {

constexpr int kRightAligned = Qt::AlignRight | Qt::AlignVCenter;
// Archive rows put into the table per pass of the event loop: ten items each, a few
// milliseconds per hundred rows on fresh memory, so a slice keeps the loop's pass short; an
// archive of this many sessions or fewer is shown whole at once.
constexpr int kFillSlice = 1500;

// The session id: seven digits or more. It sorts by its number, so "10000000" follows "9999999".
// The number is read once: sorting 10,000 rows compares ids a few hundred thousand times.
class SessionIdItem : public QTableWidgetItem
{
public:
    explicit SessionIdItem(const QString& text)
        : QTableWidgetItem(text, UserType), id(text), number(text.toULongLong(&readable))
    { }

    bool operator<(const QTableWidgetItem& other) const override
    {
        // Every item of the id column is one of these; the panel never edits them.
        const auto* theirs = dynamic_cast<const SessionIdItem*>(&other);
        if (!theirs)
            return text() < other.text();
        if (readable && theirs->readable && number != theirs->number)
            return number < theirs->number;
        if (readable != theirs->readable)
            return theirs->readable; // unreadable ids first
        return id < theirs->id;
    }

private:
    QString id;
    bool readable = false;
    qulonglong number = 0;
};

// A whole number of statements or rows; 64-bit, so large row counts keep their order. The
// statement count may show statements not kept beside it: it sorts by the number stored.
class CountItem : public TableWidgetInt
{
public:
    CountItem(const QString& text, qint64 number) : TableWidgetInt(text, UserType), number(number)
    { }
    explicit CountItem(const QString& text) : CountItem(text, text.toLongLong()) { }

    bool operator<(const QTableWidgetItem& other) const override
    {
        const auto* theirs = dynamic_cast<const CountItem*>(&other);
        return number < (theirs ? theirs->number : other.text().toLongLong());
    }

private:
    qint64 number = 0;
};

// Received KiB as written in the system's format, which grouping makes unreadable to a plain
// number parse: the value sorts from kReceivedKbRole.
class ReceivedItem : public TableWidgetDouble
{
public:
    ReceivedItem(const QString& text, double value) : TableWidgetDouble(text, UserType)
    {
        setData(ArchiveWidget::kReceivedKbRole, value);
    }

    bool operator<(const QTableWidgetItem& other) const override
    {
        return data(ArchiveWidget::kReceivedKbRole).toDouble()
            < other.data(ArchiveWidget::kReceivedKbRole).toDouble();
    }
};

} // namespace

ArchiveWidget::ArchiveWidget(const AppServices& services, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui_ArchiveWidget>()), services(services)
{
    ui->setupUi(this);
    for (QPushButton* button :
         {ui->openTabSavBtn, ui->deleteBtn, ui->btnCompareSaved, ui->commentBtn, ui->clearSavedBtn})
        StyleEngine::styleActionButton(button);

    QHeaderView* header = ui->tableSaved->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The status icon's column keeps its width and the comment takes what is left; the other
    // columns follow their contents (see setContentsWidths).
    header->setSectionResizeMode(kCommentColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(kStatusColumn, QHeaderView::Fixed);
    header->resizeSection(kStatusColumn, 22);
    header->setSortIndicator(kIdColumn, Qt::DescendingOrder);
    ui->tableSaved->setItemDelegateForColumn(kStatusColumn, new TableStatusDelegate(this));

    if (services.le)
        bindTranslation(services.le, this, [this] { changeLanguage(); });
    fillTimer.setInterval(0);
    fillTimer.setSingleShot(true);
    connect(&fillTimer, &QTimer::timeout, this,
            [this] { fillSlice(kFillSlice, pending.isEmpty()); });
}

ArchiveWidget::~ArchiveWidget() = default;

void ArchiveWidget::btnsSetActive(bool active)
{
    for (QPushButton* button :
         {ui->clearSavedBtn, ui->deleteBtn, ui->commentBtn, ui->openTabSavBtn})
        button->setEnabled(active);
}

QString ArchiveWidget::archiveText(const char* key) const
{
    return services.le ? languageEngine::text(services.le->archiveTexts, QLatin1String(key))
                       : QStringLiteral("no_translate");
}

void ArchiveWidget::changeLanguage()
{
    ui->clearSavedBtn->setText(archiveText("clear_all_btn"));
    ui->deleteBtn->setText(archiveText("delete_btn"));
    ui->commentBtn->setText(archiveText("comment_btn"));
    ui->btnCompareSaved->setText(archiveText("compare_btn"));
    ui->openTabSavBtn->setText(archiveText("open_tab_btn"));
    ui->tableSaved->setHorizontalHeaderLabels(
        {archiveText("id_col"), QString(), archiveText("datetime_col"), archiveText("db_col"),
         archiveText("user_col"), archiveText("queries_col"), archiveText("elapsed_col"),
         archiveText("rows_col"), archiveText("recieved_col"), archiveText("comment_col")});
}

void ArchiveWidget::setRowCells(int row, const ArchivedSessionFields& fields,
                                const QString& receivedText, double receivedKb, quint64 notKept,
                                bool commentCut)
{
    QTableWidget* table = ui->tableSaved;
    // The id names the row (rowOfId, the archive actions) and is shown as it is.
    table->setItem(row, kIdColumn, new SessionIdItem(fields.id));
    table->setItem(row, kStatusColumn, new QTableWidgetItem(cellText(fields.error)));
    table->setItem(row, kDateTimeColumn,
                   new TableWidgetDate(cellText(fields.datetime), QTableWidgetItem::UserType));
    table->setItem(row, kDbColumn, new QTableWidgetItem(cellText(fields.db)));
    table->setItem(row, kUserColumn, new QTableWidgetItem(cellText(fields.user)));
    // A session saved while memory was short counts its statements not kept as the session list
    // does.
    const qint64 queries = fields.queries.toLongLong();
    auto* count = notKept > 0 && services.le && queries >= 0
        ? new CountItem(statementCountText(*services.le, quint64(queries), notKept), queries)
        : new CountItem(cellText(fields.queries));
    if (notKept > 0 && services.le)
        count->setToolTip(statementCountTip(*services.le, quint64(queries), notKept));
    table->setItem(row, kQueriesColumn, count);
    table->setItem(row, kElapsedColumn, new QTableWidgetItem(cellText(fields.elapsed)));
    table->setItem(row, kRowsColumn, new CountItem(cellText(fields.rows)));
    table->setItem(row, kReceivedColumn, new ReceivedItem(cellText(receivedText), receivedKb));
    auto* comment = new QTableWidgetItem(cellText(fields.comment));
    comment->setData(kStoredCommentRole, fields.comment);
    comment->setData(kCommentCutRole, commentCut);
    table->setItem(row, kCommentColumn, comment);
}

QSet<SessionId> ArchiveWidget::idsInTabs() const
{
    return rowsInTabs ? rowsInTabs() : QSet<SessionId>();
}

void ArchiveWidget::markRowInTab(int row, const ArchivedSessionFields& fields,
                                 const QSet<SessionId>& inTabs)
{
    if (inTabs.isEmpty())
        return;
    bool numbered = false;
    if (const SessionId id = fields.id.toULongLong(&numbered); numbered && inTabs.contains(id))
        setRowBold(row, true);
}

void ArchiveWidget::setRows(QList<ArchivedSessionRow> rows)
{
    waitingForRows = false;
    // The archive lists sessions by ascending id and the panel opens sorted by descending id:
    // taking rows from the back puts them in where the final sort leaves them, so the rows
    // shown while the rest go in already stand in their places.
    pending = std::move(rows);
    QTableWidget* table = ui->tableSaved;
    table->setSortingEnabled(false);
    table->setRowCount(0);
    fillSlice(kFillSlice, true);
}

void ArchiveWidget::fillSlice(int count, bool settle)
{
    QTableWidget* table = ui->tableSaved;
    const QBrush link(StyleEngine::linkColor());
    const QString pgUnavailable = services.le
        ? services.le->profiles(QStringLiteral("pg_capture_unavailable"))
        : QStringLiteral("no_translate");
    const QLocale system = QLocale::system();

    const QSet<SessionId> inTabs = idsInTabs();

    const int slice = std::min(count, int(pending.size()));
    const int first = table->rowCount();
    table->setRowCount(first + slice);
    for (int r = first; r < first + slice; ++r) {
        const ArchivedSessionRow archived = pending.takeLast();
        const ArchivedSessionFields& fields = archived.fields;
        const double receivedKb = archived.receivedKb;
        // Received KiB as the session list writes them: three decimals in the system's format.
        setRowCells(r, fields, system.toString(receivedKb, 'f', 3), receivedKb, archived.notKept,
                    archived.commentCut);
        markRowInTab(r, fields, inTabs);
        for (int c : {kQueriesColumn, kRowsColumn}) {
            QTableWidgetItem* item = table->item(r, c);
            item->setData(Qt::TextAlignmentRole, kRightAligned);
            item->setForeground(link);
        }
        if (archived.dbType == Engine::PostgreSQL) {
            const QString tip = archived.captureStatus.isEmpty()
                ? QStringLiteral("PostgreSQL")
                : pgUnavailable + QLatin1Char('\n') + archived.captureStatus;
            for (int c = 0; c < kColumns; ++c)
                table->item(r, c)->setToolTip(tip);
        }
    }
    // The sort of a large table takes a pass of its own.
    if (!pending.isEmpty() || !settle) {
        // Columns take their contents' width once, at the end: measuring them again after
        // every slice would cost each pass as much as the slice itself.
        setContentsWidths(false);
        fillTimer.start();
        return;
    }
    fillTimer.stop();
    // Sorted and given its current row while the columns keep their widths: once they follow
    // their contents, anything that lays the table out measures them over the rows first (tens of
    // milliseconds for 10,000 rows), which the header then does in a pass of the loop of its own.
    table->setSortingEnabled(true);
    if (table->rowCount() > 0) {
        table->setCurrentCell(0, kIdColumn);
        btnsSetActive(true);
    }
    setContentsWidths(true);
    emit filled();
}

void ArchiveWidget::setContentsWidths(bool follow)
{
    QHeaderView* header = ui->tableSaved->horizontalHeader();
    const auto mode = follow ? QHeaderView::ResizeToContents : QHeaderView::Interactive;
    for (int column = 0; column < kColumns; ++column) {
        if (column != kStatusColumn && column != kCommentColumn
            && header->sectionResizeMode(column) != mode)
            header->setSectionResizeMode(column, mode);
    }
}

void ArchiveWidget::finishFill()
{
    if (isFilling())
        fillSlice(int(pending.size()), true);
}

void ArchiveWidget::addSavedRow(const ArchivedSessionFields& fields, double receivedKb,
                                quint64 notKept)
{
    finishFill();
    QTableWidget* table = ui->tableSaved;
    table->setSortingEnabled(false);
    const int row = table->rowCount();
    table->insertRow(row);
    setRowCells(row, fields, fields.receivedKb, receivedKb, notKept);
    markRowInTab(row, fields, idsInTabs());
    table->setCurrentCell(row, kIdColumn);
    table->setSortingEnabled(true);
    if (table->rowCount() == 1)
        btnsSetActive(true);
}

void ArchiveWidget::clearRows()
{
    finishFill();
    QTableWidget* table = ui->tableSaved;
    for (int row = table->rowCount() - 1; row >= 0; --row)
        table->removeRow(row);
    btnsSetActive(false);
}

int ArchiveWidget::rowOfId(const QString& id)
{
    finishFill();
    const QTableWidget* table = ui->tableSaved;
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->item(row, kIdColumn)->text() == id)
            return row;
    }
    return -1;
}

QStringList ArchiveWidget::selectedIds()
{
    finishFill();
    QTableWidget* table = ui->tableSaved;
    QStringList ids;
    QSet<int> seen;
    const QList<QTableWidgetItem*> selected = table->selectedItems();
    for (const QTableWidgetItem* item : selected) {
        if (seen.contains(item->row()))
            continue;
        seen.insert(item->row());
        ids << table->item(item->row(), kIdColumn)->text();
    }
    return ids;
}

void ArchiveWidget::removeIds(const QStringList& ids)
{
    QTableWidget* table = ui->tableSaved;
    for (const QString& id : ids) {
        if (const int row = rowOfId(id); row >= 0)
            table->removeRow(row);
    }
    if (table->rowCount() == 0)
        btnsSetActive(false);
}

void ArchiveWidget::setStoredComment(const QString& id, const QString& comment)
{
    if (const int row = rowOfId(id); row >= 0) {
        QTableWidgetItem* cell = ui->tableSaved->item(row, kCommentColumn);
        cell->setData(kStoredCommentRole, comment);
        cell->setData(kCommentCutRole, false);
    }
}

void ArchiveWidget::restoreComment(const QString& id)
{
    if (const int row = rowOfId(id); row >= 0) {
        QTableWidgetItem* cell = ui->tableSaved->item(row, kCommentColumn);
        cell->setData(Qt::DisplayRole, cellText(cell->data(kStoredCommentRole).toString()));
    }
}

void ArchiveWidget::setRowsInTabs(std::function<QSet<SessionId>()> rows)
{
    rowsInTabs = std::move(rows);
}

void ArchiveWidget::setBold(SessionId id, bool bold)
{
    // A row still waiting to be put in asks rowsInTabs as it goes in.
    const QTableWidget* table = ui->tableSaved;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem* idItem = table->item(row, kIdColumn);
        if (idItem && idItem->text().toULongLong() == id) {
            setRowBold(row, bold);
            return;
        }
    }
}

void ArchiveWidget::setRowBold(int row, bool bold)
{
    QTableWidget* table = ui->tableSaved;
    QFont font = table->font();
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    for (int column = 0; column < table->columnCount(); ++column) {
        if (QTableWidgetItem* item = table->item(row, column))
            item->setFont(font);
    }
}

std::unique_ptr<QMessageBox> ArchiveWidget::removalQuestion(QWidget* parent, const QString& title,
                                                            const QString& question)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::Question, title, question,
                                             QMessageBox::Yes | QMessageBox::No, parent);
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    return box;
}

bool ArchiveWidget::confirmRemoval(const QString& title, const QString& question)
{
    const std::unique_ptr<QMessageBox> box = removalQuestion(window(), title, question);
    return box->exec() == QMessageBox::Yes;
}

int ArchiveWidget::selectedRowCount() const
{
    QSet<int> rows;
    const QList<QTableWidgetItem*> selected = ui->tableSaved->selectedItems();
    for (const QTableWidgetItem* item : selected)
        rows.insert(item->row());
    return int(rows.size());
}

void ArchiveWidget::on_clearSavedBtn_clicked()
{
    finishFill();
    const int rows = ui->tableSaved->rowCount();
    if (rows == 0)
        return;
    if (!confirmRemoval(archiveText("clear_all_btn"), archiveText("clear_confirm_str").arg(rows)))
        return;
    emit clickClearAll();
}

void ArchiveWidget::on_deleteBtn_clicked()
{
    finishFill();
    const int rows = selectedRowCount();
    if (rows == 0)
        return;
    if (!confirmRemoval(archiveText("delete_btn"), archiveText("delete_confirm_str").arg(rows)))
        return;
    emit clickDelete();
}

void ArchiveWidget::on_commentBtn_clicked()
{
    QTableWidget* table = ui->tableSaved;
    // Without a current cell there is no session to comment.
    const int row = table->currentRow();
    if (table->rowCount() == 0 || row < 0)
        return;
    QTableWidgetItem* comment = table->item(row, kCommentColumn);
    const QTableWidgetItem* id = table->item(row, kIdColumn);
    if (!comment || !id)
        return;
    // The dialog edits what the archive holds, not the cell's bounded form of it.
    const QString stored = comment->data(kStoredCommentRole).toString();
    CommentDialog dialog(archiveText("comment_btn"), stored, window());
    dialog.setLabelText(commentLabel(id->text()));
    if (dialog.exec() == QDialog::Accepted)
        acceptComment(row, dialog.getTextComment());
    table->setFocus(Qt::OtherFocusReason);
}

bool ArchiveWidget::acceptComment(int row, const QString& edited)
{
    QTableWidget* table = ui->tableSaved;
    QTableWidgetItem* comment = table->item(row, kCommentColumn);
    const QTableWidgetItem* id = table->item(row, kIdColumn);
    if (!comment || !id)
        return false;
    // A comment the archive holds longer than was read is written only when it changed: writing
    // back the part that was read would drop the rest.
    if (comment->data(kCommentCutRole).toBool()
        && edited == comment->data(kStoredCommentRole).toString())
        return false;
    comment->setData(Qt::DisplayRole, cellText(edited));
    emit clickComment(id->text(), edited);
    return true;
}

QString ArchiveWidget::commentLabel(const QString& id) const
{
    return archiveText("comment_label_str").arg(id, QString::number(kMaxCommentChars));
}

void ArchiveWidget::on_btnCompareSaved_clicked()
{
    QStringList ids;
    const QList<QTableWidgetItem*> selected = ui->tableSaved->selectedItems();
    for (const QTableWidgetItem* item : selected) {
        if (item->column() == kIdColumn)
            ids << item->text();
    }
    emit clickCompare(ids);
}

void ArchiveWidget::showComparison(const QStringList& ids, const QList<QStringList>& texts)
{
    QList<SessionQueries> sessions;
    for (qsizetype i = 0; i < ids.size() && i < texts.size(); ++i) {
        SessionQueries session;
        session.id = ids.at(i);
        session.queries = texts.at(i);
        sessions << session;
    }
    const QString title = services.le
        ? languageEngine::text(services.le->compareTexts, QStringLiteral("title_str"))
        : QStringLiteral("no_translate");
    CompareWidget compare(services, sessions, title, window());
    compare.exec();
}

void ArchiveWidget::on_openTabSavBtn_clicked()
{
    emit clickOpenTab();
}

void ArchiveWidget::on_tableSaved_doubleClicked(const QModelIndex& /*index*/)
{
    emit clickOpenTab();
}

void ArchiveWidget::on_tableSaved_itemSelectionChanged()
{
    const auto selected = int(ui->tableSaved->selectedItems().size());
    const int rows = selected / kColumns;
    ui->btnCompareSaved->setEnabled(rows >= 2 && rows <= 5);
    ui->commentBtn->setEnabled(rows <= 1);
}
