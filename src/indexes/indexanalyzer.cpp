#include "indexes/indexanalyzer.h"

#include "indexes/indexfindingsmodel.h"
#include "indexrules/indexrules.h"
#include "indexrules/indexsuggestions.h"
#include "settings/languageengine.h"

#include <QElapsedTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

// Rows created per fill tick at most, and the time after which a tick stops early: a large finding
// list must not freeze the window.
constexpr int kRowsPerTick = 128;
constexpr qint64 kTickBudgetMs = 4;
// Column widths are measured over this many rows once the fill is done.
constexpr int kResizePrecisionRows = 64;

const char* const kRendering = "rendering";

IndexFindingsModel* findingsModel(const QTableView* table)
{
    return static_cast<IndexFindingsModel*>(table->model());
}

// The order in which the finding rows are shown once the table is sorted by its first column:
// rows whose key (that column's text) is equal keep their order, as a stable sort leaves them.
// The worker delivers findings in table order already, so this is mostly one pass.
std::vector<int> sortedOrder(const QStringList& keys)
{
    std::vector<int> order(size_t(keys.size()));
    std::iota(order.begin(), order.end(), 0);
    const auto before = [&keys](int a, int b) { return keys.at(a).compare(keys.at(b)) < 0; };
    if (!std::is_sorted(order.begin(), order.end(), before))
        std::stable_sort(order.begin(), order.end(), before);
    return order;
}

// Fills the table's rows on zero-delay timer ticks: one row per key, fillRow building the texts
// of finding number i. The table stays disabled, unsorted and unpainted during a tick; each tick
// announces its rows with one dataChanged. Findings go into the rows in the order a sort by the
// first column gives, so the sort that ends the fill finds the rows in place and moves none: the
// last tick costs no more than the others.
void populateRows(QTableView* table, IndexAnalyzer* analyzer, const QStringList& sortKeys,
                  std::function<IndexFindingsModel::Row(int)> fillRow)
{
    IndexFindingsModel* model = findingsModel(table);
    const int rowCount = int(sortKeys.size());
    model->resetRows(rowCount);
    table->horizontalHeader()->setResizeContentsPrecision(kResizePrecisionRows);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    if (rowCount == 0)
        return;
    analyzer->setProperty(kRendering, true);
    table->setEnabled(false);
    auto* timer = new QTimer(analyzer);
    auto order = std::make_shared<const std::vector<int>>(sortedOrder(sortKeys));
    auto next = std::make_shared<int>(0);
    const auto tick = [table, model, analyzer, timer, order, next, fillRow] {
        QElapsedTimer elapsed;
        elapsed.start();
        const int first = *next;
        const int end = std::min(first + kRowsPerTick, model->rowCount());
        table->setUpdatesEnabled(false);
        while (*next < end) {
            model->fillRow(*next, fillRow(order->at(size_t(*next))));
            ++*next;
            if (*next < end && elapsed.elapsed() > kTickBudgetMs)
                break;
        }
        model->rowsFilled(first, *next - 1);
        table->setUpdatesEnabled(true);
        if (*next < model->rowCount())
            return;
        timer->stop();
        timer->deleteLater();
        // Enabling sorting sorts by the header's indicator at once: pointing it at column 0
        // ascending first makes that the one sort by "Table" the rows get (it finds them in
        // place).
        table->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
        table->setSortingEnabled(true);
        table->resizeColumnsToContents();
        table->setEnabled(true);
        analyzer->setProperty(kRendering, false);
        emit analyzer->rendered();
    };
    QObject::connect(timer, &QTimer::timeout, analyzer, tick);
    timer->start(0);
}

void setHeaders(languageEngine* le, QTableView* table, const std::array<const char*, 6>& headers)
{
    bindTranslation(le, table, [table, headers] {
        QStringList labels;
        for (const char* header : headers)
            labels << IndexAnalyzer::tr(header);
        findingsModel(table)->setHeaderLabels(labels);
    });
}

// Binds the texts of the table's translated column; a table sorted by that column is sorted again
// after a language change, as its texts have moved.
void setTranslatedTexts(languageEngine* le, QTableView* table, std::function<QStringList()> texts)
{
    bindTranslation(le, table, [table, texts] {
        IndexFindingsModel* model = findingsModel(table);
        model->setTranslatedTexts(texts());
        const QHeaderView* header = table->horizontalHeader();
        if (table->isSortingEnabled()
            && header->sortIndicatorSection() == model->translatedColumn())
            model->sort(model->translatedColumn(), header->sortIndicatorOrder());
    });
}

// What tells one findings table from the other: its object name, its translated column with that
// column's texts, and its headers.
struct FindingsColumns
{
    QString name;
    int translatedColumn;
    std::array<const char*, 6> headers;
    std::function<QStringList()> texts;
};

// A findings table with its texts bound to the language and one row a finding, filled by
// populateRows in the order of the findings' table names.
template<typename Finding>
QTableView* findingsTable(languageEngine* le, IndexAnalyzer* analyzer, QWidget* parent,
                          const FindingsColumns& columns, const QList<Finding>& findings,
                          std::function<IndexFindingsModel::Row(int)> fillRow)
{
    auto* table = new QTableView(parent);
    table->setModel(new IndexFindingsModel(columns.translatedColumn, table));
    table->setObjectName(columns.name);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->horizontalHeader()->setStretchLastSection(true);
    setHeaders(le, table, columns.headers);
    setTranslatedTexts(le, table, columns.texts);
    QStringList keys;
    keys.reserve(findings.size());
    for (const Finding& finding : findings)
        keys.append(finding.table);
    populateRows(table, analyzer, keys, std::move(fillRow));
    return table;
}

AnalyzerIndex lookup(const IndexAnalysisData& data, const QString& table, const QString& index)
{
    return data.indexes.value(table).value(index);
}

// Mode 1: why there is no table (performance_schema states 0 to 3), or the table of findings.
struct UnusedIndexView
{
    static void populate(languageEngine* le, const IndexAnalysisData& data, QLabel* status,
                         QVBoxLayout* layout, IndexAnalyzer* analyzer)
    {
        switch (data.unusedState) {
        case UnusedNotDetermined: {
            const QString error = data.unusedError;
            bindTranslation(le, status, [status, error] {
                status->setText(
                    IndexAnalyzer::tr("Index usage statistics are unavailable. %1").arg(error));
            });
            layout->addStretch();
            return;
        }
        case UnusedSchemaOff:
            bindTranslation(le, status, [status] {
                status->setText(IndexAnalyzer::tr(
                    "Performance Schema is disabled on this server.\n\nTo enable it on MySQL or "
                    "MariaDB:\n1. Open the server configuration file (my.cnf on Linux or my.ini on "
                    "Windows).\n2. Add the following setting to the existing [mysqld] section:\n\n"
                    "[mysqld]\nperformance_schema = ON\n\n3. Restart the database service and "
                    "check that the setting is ON:\n\nSHOW VARIABLES LIKE 'performance_schema';\n\n"
                    "Let the server collect statistics during normal use, then run Analyze "
                    "database "
                    "again."));
            });
            status->setTextInteractionFlags(Qt::TextSelectableByMouse
                                            | Qt::TextSelectableByKeyboard);
            layout->addStretch();
            return;
        case UnusedInstrumentOff:
            bindTranslation(le, status, [status] {
                status->setText(
                    IndexAnalyzer::tr("Performance Schema table I/O instrumentation is disabled."));
            });
            layout->addStretch();
            return;
        case UnusedNoReads:
            bindTranslation(le, status, [status] {
                status->setText(IndexAnalyzer::tr("No table reads have been observed for this "
                                                  "database in the current counters."));
            });
            layout->addStretch();
            return;
        default:
            break;
        }
        const FindingsColumns columns {
            QStringLiteral("indexUnusedFindings"),
            5,
            {"Table", "Index", "Key parts", "Index reads", "Table reads", "Reason"},
            [] {
                return QStringList {
                    IndexAnalyzer::tr("Table was read, but this index recorded no reads.")};
            }};
        QTableView* table
            = findingsTable(le, analyzer, nullptr, columns, data.unused, [data](int i) {
                  const IndexUnused& unused = data.unused.at(i);
                  IndexFindingsModel::Row row;
                  row.cells = {unused.table,
                               unused.index,
                               keyParts(lookup(data, unused.table, unused.index)),
                               QStringLiteral("0"),
                               QLocale().toString(unused.tableReads),
                               QString()};
                  return row;
              });
        bindTranslation(le, status, [status] {
            status->setText(IndexAnalyzer::tr(
                "Based on the current Performance Schema counters. Unique indexes and indexes "
                "starting with a visible foreign-key column are excluded. Counters can reset and "
                "may cover only part of the workload."));
        });
        layout->addWidget(table, 1);
    }
};

// Hides the filled rows of the overlap table none of whose table, index and matching-index names
// contains the filter text (case-insensitively); rows not filled yet are left alone.
void applyFilter(QTableView* table, QLineEdit* filter)
{
    const IndexFindingsModel* model = findingsModel(table);
    const QString text = filter->text().trimmed();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (!model->isFilled(row))
            continue;
        const bool shown = model->text(row, 0).contains(text, Qt::CaseInsensitive)
            || model->text(row, 2).contains(text, Qt::CaseInsensitive)
            || model->text(row, 4).contains(text, Qt::CaseInsensitive);
        if (table->isRowHidden(row) == shown)
            table->setRowHidden(row, !shown);
    }
}

} // namespace

IndexAnalyzer::IndexAnalyzer(const AppServices& s, const IndexAnalysisData& data,
                             const QString& database, [[maybe_unused]] const QString& query,
                             Mode mode, QWidget* parent)
    : QWidget(parent), services(s)
{
    layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    status = new QLabel(this);
    status->setTextFormat(Qt::PlainText);
    status->setWordWrap(true);
    layout->addWidget(status);
    if (!data.error.isEmpty()) {
        status->setText(data.error);
        layout->addStretch();
        return;
    }
    switch (mode) {
    case Unused:
        status->setObjectName(QStringLiteral("indexUnusedStatus"));
        UnusedIndexView::populate(services.le, data, status, layout, this);
        break;
    case Overlaps:
        buildOverlaps(data, database);
        break;
    default:
        buildSuggestions(data);
        break;
    }
}

void IndexAnalyzer::buildOverlaps(const IndexAnalysisData& data, const QString& database)
{
    languageEngine* le = services.le;
    const FindingsColumns columns {
        QStringLiteral("indexOverlapFindings"),
        1,
        {"Table", "Finding", "Index", "Key parts", "Matching index", "Matching key parts"},
        [] {
            return QStringList {IndexAnalyzer::tr("Duplicate"),
                                IndexAnalyzer::tr("Left-prefix overlap")};
        }};
    QTableView* table = findingsTable(le, this, this, columns, data.overlaps, [data](int i) {
        const IndexOverlap& overlap = data.overlaps.at(i);
        IndexFindingsModel::Row row;
        row.cells
            = {overlap.table,         QString(),
               overlap.index,         keyParts(lookup(data, overlap.table, overlap.index)),
               overlap.matchingIndex, keyParts(lookup(data, overlap.table, overlap.matchingIndex))};
        row.text = overlap.duplicate ? 0 : 1;
        return row;
    });
    bindTranslation(le, status, [this] {
        status->setText(tr("Compares visible BTREE indexes with named columns. Primary keys are "
                           "excluded. Review constraints and usage before changing indexes."));
    });

    layout->removeWidget(status);
    auto* note = new QHBoxLayout();
    // The style's own information icon: a symbol character such as a circled i is missing from
    // common fonts and would show as an empty box.
    auto* info = new QLabel(this);
    info->setObjectName(QStringLiteral("indexAnalysisInfo"));
    const int side = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, info);
    info->setPixmap(style()
                        ->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, info)
                        .pixmap(QSize(side, side), info->devicePixelRatioF()));
    note->addWidget(info, 0, Qt::AlignTop);
    note->addWidget(status, 1);
    layout->addLayout(note);

    auto* name = new QLabel(database, this);
    name->setObjectName(QStringLiteral("indexAnalysisDatabase"));
    name->setTextFormat(Qt::PlainText);
    QFont font = name->font();
    font.setPointSizeF(font.pointSizeF() + 1.0);
    font.setWeight(QFont::Bold);
    name->setFont(font);
    layout->addWidget(name);

    if (table->model()->rowCount() > 0) {
        auto* filter = new QLineEdit(this);
        filter->setObjectName(QStringLiteral("indexAnalysisFilter"));
        bindTranslation(le, filter, [filter] {
            filter->setPlaceholderText(tr("Filter by table or index name"));
        });
        filter->setClearButtonEnabled(true);
        filter->setEnabled(!property(kRendering).toBool());
        connect(this, &IndexAnalyzer::rendered, filter, [table, filter] {
            filter->setEnabled(true);
            applyFilter(table, filter);
        });
        connect(filter, &QLineEdit::textChanged, table,
                [table, filter] { applyFilter(table, filter); });
        connect(table->model(), &QAbstractItemModel::layoutChanged, filter,
                [table, filter] { applyFilter(table, filter); });
        layout->addWidget(filter);
    }
    layout->addWidget(table, 1);
}

void IndexAnalyzer::buildSuggestions(const IndexAnalysisData& data)
{
    using IndexSuggestions::QueryAdvice;
    languageEngine* le = services.le;
    status->setObjectName(QStringLiteral("indexQuerySuggestion"));
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->setAlignment(Qt::AlignTop);

    const auto advice = std::make_shared<const QueryAdvice>(IndexSuggestions::adviseQuery(data));
    if (advice->status == QueryAdvice::Status::ColumnError)
        status->setText(advice->statusText());
    else if (advice->status != QueryAdvice::Status::None)
        bindTranslation(le, status, [this, advice] { status->setText(advice->statusText()); });
    if (advice->tables.isEmpty())
        return;

    auto* grid = new QGridLayout();
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(8);
    layout->addLayout(grid);
    const auto gridLabel = [this, grid](int row, int column, int span, bool bold) {
        auto* label = new QLabel(this);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        if (bold) {
            QFont font = label->font();
            font.setWeight(QFont::Bold);
            label->setFont(font);
        } else {
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        }
        grid->addWidget(label, row, column, 1, span);
        return label;
    };

    QLabel* currentHeading = gridLabel(0, 0, 1, true);
    QLabel* adviceHeading = advice->parsed ? gridLabel(0, 1, 1, true) : nullptr;
    QLabel* note = gridLabel(1, 0, 1, false);
    bindTranslation(le, note, [currentHeading, adviceHeading, note] {
        currentHeading->setText(tr("Current indexes"));
        if (adviceHeading)
            adviceHeading->setText(tr("Index suggestions"));
        note->setText(tr("Key columns are listed in index order. Recommendations consider visible "
                         "BTREE indexes with named columns."));
    });

    for (int i = 0; i < advice->tables.size(); ++i) {
        const QueryTable& table = advice->tables.at(i);
        QLabel* heading = gridLabel(2 + 2 * i, 0, 2, true);
        QLabel* current = gridLabel(3 + 2 * i, 0, 1, false);
        current->setObjectName(QStringLiteral("indexQueryCurrentIndexes"));
        const QMap<QString, AnalyzerIndex> indexes = data.indexes.value(table.name);
        bindTranslation(le, current, [heading, current, table, indexes] {
            heading->setText(IndexSuggestions::tableHeading(table));
            current->setText(IndexSuggestions::currentIndexesText(indexes));
        });
    }
    if (!advice->advised)
        return;
    if (status->text().isEmpty())
        status->hide();
    for (int i = 0; i < advice->tables.size(); ++i) {
        QLabel* label = gridLabel(3 + 2 * i, 1, 1, false);
        label->setObjectName(QStringLiteral("indexQueryAdvice"));
        bindTranslation(le, label, [label, advice, i] { label->setText(advice->advice(i)); });
    }
    setProperty("queryCandidateCount", advice->candidateCount);
}
