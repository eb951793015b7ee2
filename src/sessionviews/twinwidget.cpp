#include "sessionviews/twinwidget.h"

#include "look/dataviewerwidget.h"
#include "look/statementtext.h"
#include "look/tablebuttondelegate.h"
#include "look/tablequerydelegate.h"
#include "look/tablewidgetint.h"
#include "sessions/sessiondata.h"
#include "sessionviews/statementitem.h"
#include "sessionviews/viewernotice.h"
#include "sqleditor/codeeditor.h"
#include "ui_twinwidget.h"

#include <QHash>
#include <QHeaderView>

namespace {

// The numbers column keeps this width; longer lists open in the cell viewer.
constexpr int kNumbersWidth = 160;

} // namespace

QList<TwinElement> groupTwins(const SessionData& data)
{
    QList<TwinElement> groups;
    // By the texts as the session keeps them: each distinct text is decoded once, for its group.
    QHash<SqlText, qsizetype> byText;
    byText.reserve(qsizetype(data.queries.size()));
    qsizetype n = 0;
    for (const auto& query : data.queries) {
        ++n;
        const auto it = byText.constFind(query->query);
        if (it == byText.constEnd()) {
            byText.insert(query->query, groups.size());
            groups.append({query->query.toString(), QString::number(n), 1});
            continue;
        }
        TwinElement& group = groups[*it];
        ++group.count;
        group.numbers += QLatin1String(", ");
        group.numbers += QString::number(n);
    }
    return groups;
}

TwinWidget::TwinWidget(const AppServices& services, SessionData* data, QString title,
                       QString queryHeader, QString countHeader, QString numbersHeader,
                       QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui_TwinWidget>()), services(services), data(data)
{
    ui->setupUi(this);
    setUpStatementDialog(this, ui->codeViewer, ui->verticalLayout, services.highlighter);
    connect(ui->tableTwin, &QTableWidget::currentCellChanged, this, &TwinWidget::onSelectRowQuery);
    setFocusProxy(ui->tableTwin);

    groups = groupTwins(*data);

    auto* queryDelegate = new TableQueryDelegate(ui->codeViewer->css(), this);
    ui->tableTwin->setItemDelegateForColumn(0, queryDelegate);
    auto* numbersDelegate = new TableButtonDelegate(services.se, this, true);
    ui->tableTwin->setItemDelegateForColumn(2, numbersDelegate);
    connect(numbersDelegate, &TableButtonDelegate::buttonClicked, this, &TwinWidget::showData);

    setWindowTitle(title + QLatin1Char(' ')
                   + QStringLiteral("%1").arg(data->id, 7, 10, QLatin1Char('0')));
    ui->tableTwin->setHorizontalHeaderLabels({queryHeader, countHeader, numbersHeader});
    QHeaderView* header = ui->tableTwin->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(2, QHeaderView::Fixed);
    header->resizeSection(2, kNumbersWidth);

    // Filled unsorted so that no row moves while its cells go in, then sorted once; the sort is
    // stable, so equal counts keep the order of their first occurrence.
    ui->tableTwin->setSortingEnabled(false);
    for (const TwinElement& group : std::as_const(groups)) {
        if (group.count < 2)
            continue;
        const int row = ui->tableTwin->rowCount();
        ui->tableTwin->insertRow(row);
        // Cells show bounded lines; the whole statement and the whole list of positions stay in
        // the user role, for the viewer and the cell viewer.
        auto* text = new StatementItem(group.query.trimmed(), ui->codeViewer);
        text->setData(Qt::UserRole, group.query);
        ui->tableTwin->setItem(row, 0, text);
        ui->tableTwin->setItem(row, 1, new TableWidgetInt(QString::number(group.count), 0));
        auto* numbers = new QTableWidgetItem(cellText(group.numbers));
        numbers->setData(Qt::UserRole, group.numbers);
        ui->tableTwin->setItem(row, 2, numbers);
    }
    ui->tableTwin->sortItems(1, Qt::DescendingOrder);
    ui->tableTwin->setSortingEnabled(true);
    ui->tableTwin->horizontalHeader()->setSortIndicator(1, Qt::DescendingOrder);

    if (ui->tableTwin->rowCount() > 0)
        ui->tableTwin->setCurrentCell(0, 0);
}

TwinWidget::~TwinWidget() = default;

int TwinWidget::count() const
{
    return ui->tableTwin->rowCount();
}

void TwinWidget::onSelectRowQuery(int curRow, int /*curCol*/, int preRow, int /*preCol*/)
{
    if (curRow == preRow)
        return;
    const QTableWidgetItem* item = ui->tableTwin->item(curRow, 0);
    // A statement too large to lay out is shown in part, and copied whole.
    ui->codeViewer->setWholeText(item ? item->data(Qt::UserRole).toString() : QString());
}

void TwinWidget::showData(const QModelIndex& index)
{
    const QVariant whole = index.data(Qt::UserRole);
    DataViewerWidget viewer(services.le, services.clipboard,
                            whole.isValid() ? whole.toString() : index.data().toString(), this);
    viewer.exec();
}
