#include "sessionviews/comparewidget.h"

#include "look/statementtext.h"
#include "look/styleengine.h"
#include "look/tablequerydelegate.h"
#include "look/tablewidgetint.h"
#include "sessionviews/statementitem.h"
#include "sessionviews/viewernotice.h"
#include "sqleditor/codeeditor.h"
#include "ui_comparewidget.h"

#include <QHeaderView>

#include <algorithm>

CompareWidget::CompareWidget(const AppServices& services, QList<SessionQueries> sessions,
                             const QString& title, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui_CompareWidget>()), services(services),
      sessions(std::move(sessions))
{
    ui->setupUi(this);
    setUpStatementDialog(this, ui->codeViewer, ui->verticalLayout, services.highlighter);
    setWindowTitle(title);

    difference = QColor(QStringLiteral("#fde9d9"));
    if (services.se) {
        const QColor themed(
            services.se->sessions_tab.value(QStringLiteral("row_compare_noequal_clr")));
        if (themed.isValid())
            difference = themed;
    }

    QTableWidget* table = ui->tableCompare;
    table->setItemDelegate(new TableQueryDelegate(ui->codeViewer->css(), this));

    const auto columns = int(this->sessions.size()) + 1;
    table->setColumnCount(columns);
    QStringList headers {QStringLiteral("#")};
    for (const SessionQueries& session : std::as_const(this->sessions))
        headers << session.id;
    table->setHorizontalHeaderLabels(headers);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);

    qsizetype longest = 0;
    for (const SessionQueries& session : std::as_const(this->sessions))
        longest = std::max(longest, session.queries.size());

    // Filled in position order with sorting off, then sorted by position, which keeps that order
    // until the user sorts by a header.
    table->setSortingEnabled(false);
    table->setRowCount(int(longest));
    const QBrush tint(difference);
    const QStringList* first = this->sessions.isEmpty() ? nullptr : &this->sessions.first().queries;
    for (int r = 0; r < int(longest); ++r) {
        auto* number = new TableWidgetInt(QString::number(r + 1), QTableWidgetItem::Type);
        table->setItem(r, 0, number);
        // Equal only when every session has a statement here and each is exactly the first
        // session's, blanks and case included.
        bool equal = first && r < first->size();
        for (int i = 0; i < int(this->sessions.size()); ++i) {
            const QStringList& queries = this->sessions.at(i).queries;
            const bool has = r < queries.size();
            if (!has || (equal && queries.at(r) != first->at(r)))
                equal = false;
            table->setItem(
                r, i + 1,
                new StatementItem(has ? queries.at(r).trimmed() : QString(), ui->codeViewer));
        }
        if (!equal) {
            for (int c = 0; c < columns; ++c)
                table->item(r, c)->setBackground(tint);
        }
    }
    table->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
    table->setSortingEnabled(true);
}

CompareWidget::~CompareWidget() = default;

void CompareWidget::on_tableCompare_currentCellChanged(int currentRow, int currentColumn,
                                                       int previousRow, int previousColumn)
{
    if (currentRow == previousRow && currentColumn == previousColumn)
        return;
    // The position comes from the row's "#" cell, not from its place in the table, so the viewer
    // stays right after the rows were sorted by any header.
    if (currentColumn > 0 && currentColumn <= sessions.size()) {
        const QTableWidgetItem* number = ui->tableCompare->item(currentRow, 0);
        bool ok = false;
        const int position = number ? number->text().toInt(&ok) : 0;
        const QStringList& queries = sessions.at(currentColumn - 1).queries;
        if (ok && position >= 1 && position - 1 < queries.size()) {
            // A statement too large to lay out is shown in part, and copied whole.
            ui->codeViewer->setWholeText(queries.at(position - 1));
            return;
        }
    }
    ui->codeViewer->setWholeText(QString());
}
