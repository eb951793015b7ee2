#include "explain/responseexplainwidget.h"

#include "explain/branchplanview.h"
#include "explain/planproperties.h"
#include "look/appicons.h"
#include "look/dataviewerwidget.h"
#include "look/statementtext.h"
#include "look/styleengine.h"
#include "look/tablebuttondelegate.h"
#include "plans/planreader.h"
#include "settings/languageengine.h"
#include "sqlrun/sqlresultdata.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QSqlRecord>
#include <QStyleOptionButton>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// The Extra column gets one line of at least this height per plan note.
constexpr int kNoteLineHeight = 19;
// Rows estimates above this are marked as a large scan.
constexpr int kRowsWarning = 100;
// Icons stand in a 16-pixel square; the text starts this far right of the cell's left edge.
constexpr int kIconTextIndent = 20;
// Extra notes on a step card are cut to this many characters.
constexpr int kCardExtraLength = 32;

const QString kMissing = u"\u2014"_s; // EM DASH: a value the plan does not give

// Tooltips of plan texts: Qt shows a tooltip that looks like markup as rich text, so such a text is
// escaped and kept in its lines; any other text stays exactly as it is.
QString plainTooltip(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    return "<p style=\"white-space:pre\">"_L1 + text.toHtmlEscaped() + "</p>"_L1;
}

QString shown(const QString& text)
{
    return text.isEmpty() || text.compare("NULL"_L1, Qt::CaseInsensitive) == 0 ? kMissing : text;
}

int recordColumn(const QSqlRecord& record, const QString& name)
{
    for (int i = 0; i < record.count(); ++i) {
        if (record.fieldName(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString explainField(const QModelIndex& index)
{
    return index.model()
        ->headerData(index.column(), Qt::Horizontal, Qt::DisplayRole)
        .toString()
        .toLower();
}

QString cellText(const QTableWidget* table, int row, int column)
{
    const QTableWidgetItem* item = column >= 0 ? table->item(row, column) : nullptr;
    return item ? item->data(Qt::DisplayRole).toString() : QString();
}

// A small filled arrow pointing right, or down.
class ExplainArrow : public QWidget
{
public:
    ExplainArrow(bool vertical, QWidget* parent) : QWidget(parent), vertical(vertical)
    {
        if (vertical) {
            setFixedSize(16, 22);
        } else {
            setMinimumWidth(34);
            setFixedHeight(16);
        }
    }

    bool vertical;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(palette().color(QPalette::Current, QPalette::Link));
        qreal length = width();
        if (vertical) {
            p.translate(width(), 0);
            p.rotate(90);
            length = height();
        }
        const QPolygonF shape({{1, 6.5},
                               {length - 10, 6.5},
                               {length - 10, 2},
                               {length - 1, 8},
                               {length - 10, 14},
                               {length - 10, 9.5},
                               {1, 9.5}});
        p.drawPolygon(shape);
    }
};

// A step card: the push button only draws its frame; its labels show the content.
class ExplainStepButton : public QPushButton
{
public:
    explicit ExplainStepButton(QWidget* parent) : QPushButton(parent) { }

    QLabel* bodyLabel = nullptr;

    [[nodiscard]] QSize sizeHint() const override { return layout()->sizeHint(); }
    [[nodiscard]] QSize minimumSizeHint() const override { return layout()->sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QStyleOptionButton option;
        initStyleOption(&option);
        option.text.clear();
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        style()->drawControl(QStyle::CE_PushButton, &option, &p, this);
    }
};

// Everything the table-access-order view needs while it is built.
struct StripBuilder
{
    languageEngine* le = nullptr;
    QWidget* content = nullptr;
    QGridLayout* grid = nullptr;
    QButtonGroup* group = nullptr;
    int stepCount = 0;
    std::shared_ptr<QList<PlanOperation>> operations;

    QWidget* connector(bool vertical, std::optional<double> estimate) const
    {
        auto* w = new QWidget(content);
        w->setObjectName("explainConnector"_L1);
        auto* layout = new QHBoxLayout(w);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        if (estimate) {
            auto* label = new QLabel(w);
            label->setObjectName("explainJoinOutput"_L1);
            label->setAlignment(Qt::AlignCenter);
            label->setTextFormat(Qt::PlainText);
            const double rows = *estimate;
            bindTranslation(le, label, [label, rows] {
                label->setText(explainTr("\u2248 %1 rows").arg(QLocale().toString(rows, 'f', 0)));
            });
            layout->addWidget(label);
        }
        layout->addWidget(new ExplainArrow(vertical, w));
        return w;
    }

    // A join label; a null source text keeps the label's text as given.
    QLabel* joinLabel(const QString& text, const char* source) const
    {
        auto* label = new QLabel(content);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(u"QLabel { background: palette(button); border: 1px solid "
                             "palette(mid); border-radius: 5px; padding: 5px 10px; }"_s);
        if (source)
            bindTranslation(le, label, [label, source] { label->setText(explainTr(source)); });
        else
            label->setText(text);
        return label;
    }

    QPushButton* operationCard(const PlanOperation& op) const
    {
        auto* card = new QPushButton(content);
        card->setCheckable(true);
        const bool materialize = op.kind == PlanOperation::Materialize;
        card->setObjectName(materialize ? "explainMaterializeNode"_L1 : "explainSortNode"_L1);
        bindTranslation(le, card, [card, materialize] {
            card->setText(materialize ? explainTr("Materialize") : explainTr("Sort"));
        });
        group->addButton(card, stepCount + int(operations->size()));
        operations->append(op);
        return card;
    }

    // The operations around one step, left to right: arrow, card, arrow, ..., card, arrow.
    QWidget* operationsStrip(const QList<PlanOperation>& ops) const
    {
        auto* strip = new QWidget(content);
        strip->setObjectName("explainOperations"_L1);
        auto* layout = new QBoxLayout(QBoxLayout::RightToLeft, strip);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(2);
        // Right to left: the last operation's card is added first and ends up rightmost.
        layout->addWidget(new ExplainArrow(false, strip), 0, Qt::AlignVCenter);
        for (qsizetype k = ops.size() - 1; k >= 0; --k) {
            QPushButton* card = operationCard(ops[k]);
            card->setParent(strip);
            layout->addWidget(card, 0, Qt::AlignVCenter);
            layout->addWidget(new ExplainArrow(false, strip), 0, Qt::AlignVCenter);
        }
        return strip;
    }
};

} // namespace

int explainColumn(const QTableWidget* table, const QString& name)
{
    for (int c = 0; c < table->columnCount(); ++c) {
        const QTableWidgetItem* header = table->horizontalHeaderItem(c);
        if (header
            && header->data(Qt::DisplayRole).toString().compare(name, Qt::CaseInsensitive) == 0)
            return c;
    }
    return -1;
}

bool explainHasWarning(const QString& field, const QString& value)
{
    const QString s = value.section(u'|', 0, 0).toLower();
    if (field == "type"_L1)
        return s == "index"_L1 || s == "all"_L1;
    if (field == "key"_L1)
        return s == "null"_L1;
    if (field == "rows"_L1)
        return s.section(u' ', 0, 0).toLongLong(nullptr, 10) > kRowsWarning;
    return false;
}

QString explainExtraIcon(const QString& note)
{
    const QString n = note.trimmed();
    // The server sorts, or builds a temporary table, for this step.
    if (n.compare("Using filesort"_L1, Qt::CaseInsensitive) == 0
        || n.compare("Using temporary"_L1, Qt::CaseInsensitive) == 0)
        return u"red_war"_s;
    // Other notes that cost: rows buffered for a join without a usable index ("Using join buffer
    // (Block Nested Loop)", "(hash join)", MariaDB's "(flat, BNL join)", ...), a full scan of a
    // subquery's table for NULL, an index chosen again for every row, a semi-join's duplicate
    // elimination through a temporary table, a derived table materialized again per row.
    static const QLatin1StringView costs[] = {
        "Using join buffer"_L1, "Full scan on NULL key"_L1, "Range checked for each record"_L1,
        "Start temporary"_L1,   "End temporary"_L1,         "Rematerialize"_L1,
    };
    for (const QLatin1StringView cost : costs) {
        if (n.startsWith(cost, Qt::CaseInsensitive))
            return u"yellow_war"_s;
    }
    return QString();
}

ResponseExplainWidget::ResponseExplainWidget(const SqlResultData& data, const AppServices& services,
                                             QWidget* parent)
    : QWidget(parent), grid(new QTableWidget(this)), services(services)
{
    setObjectName("ResponseExplainWidget"_L1);
    resize(400, 300);
    setWindowTitle(explainTr("Form"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QTableWidget* table = grid;
    table->setFrameShape(QFrame::NoFrame);
    table->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setTabKeyNavigation(false);
    table->setProperty("showDropIndicator", false);
    table->setDragDropOverwriteMode(false);
    table->setAlternatingRowColors(false);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSortingEnabled(true);
    table->horizontalHeader()->setHighlightSections(false);
    table->horizontalHeader()->setProperty("showSortIndicator", true);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->verticalHeader()->setVisible(false);
    table->verticalHeader()->setDefaultSectionSize(20);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(table);

    table->setSortingEnabled(false);
    const QSqlRecord& record = data.record;
    const int columns = record.count();
    table->setColumnCount(columns);

    auto* buttons = new TableButtonDelegate(services.se, nullptr, true);
    buttons->setParent(table);
    connect(buttons, &TableButtonDelegate::buttonClicked, this, &ResponseExplainWidget::showData);
    for (const char* name : {"id", "select_type", "table", "key_len", "ref"}) {
        const int c = recordColumn(record, QString::fromLatin1(name));
        if (c >= 0)
            table->setItemDelegateForColumn(c, buttons);
    }
    auto* warnings = new TableWarningDelegate(table);
    for (const char* name : {"Extra", "type", "key", "rows"}) {
        const int c = recordColumn(record, QString::fromLatin1(name));
        if (c >= 0)
            table->setItemDelegateForColumn(c, warnings);
    }
    for (int c = 0; c < columns; ++c) {
        table->setHorizontalHeaderItem(c, new QTableWidgetItem(record.fieldName(c)));
        explainTable.columns.append(record.fieldName(c));
    }

    const int possibleKeys = recordColumn(record, u"possible_keys"_s);
    const int extra = recordColumn(record, u"Extra"_s);
    // An EXPLAIN result always keeps its rows in memory.
    for (const QList<QVariant>& values : data.rows) {
        const int row = table->rowCount();
        table->insertRow(row);
        QStringList& texts = explainTable.rows.emplace_back();
        for (int c = 0; c < columns; ++c) {
            const QString text = c < values.size() ? values[c].toString() : QString();
            texts.append(text);
            auto* item = new QTableWidgetItem(text);
            item->setToolTip(plainTooltip(toTooltipStr(text)));
            if (c == possibleKeys)
                item->setText(QString(text).replace(u","_s, u",\n"_s));
            if (c == extra) {
                const qsizetype parts = text.split(u';').size();
                if (parts > 1)
                    table->verticalHeader()->resizeSection(row, kNoteLineHeight * int(parts));
            }
            table->setItem(row, c, item);
        }
    }
    table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    table->setSortingEnabled(true);
    updateToolTips();
}

QTableWidget* ResponseExplainWidget::table() const
{
    return grid;
}

void ResponseExplainWidget::updateToolTips()
{
    const QString colourText = services.se
        ? services.se->sql_tab.value(u"explain_warning_clr"_s, u"#fde9d9"_s)
        : u"#fde9d9"_s;
    const QBrush warning(QColor::fromString(colourText));
    const auto text = [this](const char* key) {
        return services.le ? services.le->sql(QString::fromLatin1(key)) : u"no_translate"_s;
    };
    QTableWidget* table = grid;
    const int key = explainColumn(table, u"key"_s);
    const int type = explainColumn(table, u"type"_s);
    const int rows = explainColumn(table, u"rows"_s);
    const auto mark = [&](int row, int column, const char* languageKey) {
        QTableWidgetItem* item = table->item(row, column);
        item->setBackground(warning);
        item->setToolTip(text(languageKey));
    };
    for (int r = 0; r < table->rowCount(); ++r) {
        if (key >= 0 && table->item(r, key)
            && cellText(table, r, key).compare("null"_L1, Qt::CaseInsensitive) == 0)
            mark(r, key, "explain_key_null");
        if (type >= 0 && table->item(r, type)) {
            const QString t = cellText(table, r, type).toLower();
            if (t == "index"_L1)
                mark(r, type, "explain_type_index");
            else if (t == "all"_L1)
                mark(r, type, "explain_type_all");
        }
        if (rows >= 0 && table->item(r, rows)
            && cellText(table, r, rows).toInt(nullptr, 10) > kRowsWarning)
            mark(r, rows, "explain_rows_100");
    }
}

void ResponseExplainWidget::showData(const QModelIndex& index)
{
    DataViewerWidget viewer(services.le, services.clipboard, index.data(Qt::DisplayRole).toString(),
                            this);
    viewer.exec();
}

TableWarningDelegate::TableWarningDelegate(QObject* parent) : QItemDelegate(parent) { }

void TableWarningDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const
{
    const QStringList parts = index.data(Qt::DisplayRole).toString().split(u';');
    const QString field = explainField(index);
    const QRect& r = option.rect;
    const auto drawIcon = [painter](const QString& name, const QRect& square) {
        AppIcons::icon(name, QString())
            .paint(painter, square, Qt::AlignCenter, QIcon::Normal, QIcon::Off);
    };
    if (field == "extra"_L1) {
        drawDisplay(painter, option, r, QString());
        const int line = std::max(option.fontMetrics.height(), kNoteLineHeight);
        for (int i = 0; i < parts.size(); ++i) {
            const QString note = parts[i].trimmed();
            const QRect lineRect(QPoint(r.left() + kIconTextIndent, r.top() + i * line),
                                 QPoint(r.right(), r.top() + (i + 1) * line - 1));
            drawDisplay(painter, option, lineRect, note);
            const QString icon = explainExtraIcon(note);
            if (!icon.isEmpty())
                drawIcon(icon,
                         QRect(QPoint(r.left() + 2, r.top() + i * line + 1),
                               QPoint(r.left() + 17, r.top() + i * line + 16)));
        }
    } else if (explainHasWarning(field, parts[0])) {
        const bool yellow = parts[0].section(u'|', 0, 0).toLower() == "index"_L1;
        drawBackground(painter, option, index);
        drawDisplay(painter, option, r, QString());
        drawDisplay(painter, option, r.adjusted(kIconTextIndent, 0, 0, 0), parts[0]);
        const int top = r.top() + (r.bottom() - r.top() - 15) / 2;
        drawIcon(yellow ? u"yellow_war"_s : u"red_war"_s,
                 QRect(QPoint(r.left() + 2, top), QPoint(r.left() + 17, top + 15)));
    } else {
        drawDisplay(painter, option, r, parts[0]);
    }
    drawFocus(painter, option, r);
}

QSize TableWarningDelegate::sizeHint(const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const
{
    const QStringList parts = index.data(Qt::DisplayRole).toString().split(u';');
    const QString field = explainField(index);
    const QFontMetrics& metrics = option.fontMetrics;
    if (field == "extra"_L1) {
        int width = 0;
        for (const QString& part : parts)
            width = std::max(width, metrics.horizontalAdvance(part));
        return QSize(width + 30, int(parts.size()) * std::max(metrics.height(), kNoteLineHeight));
    }
    const int pad = explainHasWarning(field, parts[0]) ? 30 : 10;
    return QSize(metrics.horizontalAdvance(parts[0]) + pad, 20);
}

namespace {

// A step's card: its number and table, then its access type, key, rows and Extra note.
ExplainStepButton* stepCard(languageEngine* le, QWidget* content, const VisualPlan& plan, int i)
{
    const QStringList& row = plan.access[i];
    const QString number = QString::number(i + 1);
    const QString table = row[plan.tableColumn];
    const QString type = shown(row[plan.typeColumn]);
    const QString key = shown(row[plan.keyColumn]);
    const QString rows = shown(row[plan.rowsColumn]);
    QString extra = shown(row[plan.extraColumn].simplified());
    if (extra.size() > kCardExtraLength)
        extra = extra.left(kCardExtraLength - 1) + u"\u2026"_s;
    const QString colour = accessTypeColor(type, content->palette());

    auto* card = new ExplainStepButton(content);
    card->setObjectName("explainStepCard"_L1);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(9, 7, 9, 8);
    cardLayout->setSpacing(3);
    auto* numberLabel = new QLabel(number, card);
    numberLabel->setAlignment(Qt::AlignCenter);
    numberLabel->setStyleSheet(
        u"QLabel { color: %1; border: 1px solid %1; border-radius: 2px; padding: 1px 5px; }"_s.arg(
            colour));
    cardLayout->addWidget(numberLabel, 0, Qt::AlignLeft);
    auto* tableLabel = new QLabel(card);
    tableLabel->setTextFormat(Qt::PlainText);
    tableLabel->setText(table);
    QFont tableFont = tableLabel->font();
    tableFont.setPointSizeF(tableFont.pointSizeF() + 1.0);
    tableFont.setWeight(QFont::Bold);
    tableLabel->setFont(tableFont);
    cardLayout->addWidget(tableLabel);
    card->bodyLabel = new QLabel(card);
    card->bodyLabel->setObjectName("explainStepBody"_L1);
    card->bodyLabel->setTextFormat(Qt::RichText);
    cardLayout->addWidget(card->bodyLabel);
    for (QLabel* l : {numberLabel, tableLabel, card->bodyLabel})
        l->setAttribute(Qt::WA_TransparentForMouseEvents);

    bindTranslation(le, card, [=] {
        struct Pair
        {
            const char* label;
            QString value;
            QString colour;
        };
        const Pair pairs[] = {{"Type  %1", type, colour},
                              {"Key  %1", key, QString()},
                              {"Rows  %1", rows, QString()},
                              {"Extra  %1", extra, QString()}};
        QStringList plain, rich;
        for (const Pair& p : pairs) {
            if (p.value == kMissing)
                continue;
            const QString label = explainTr(p.label);
            plain.append(label.arg(p.value));
            QString v = p.value.toHtmlEscaped();
            if (!p.colour.isEmpty())
                v = u"<span style=\"color: %1\">%2</span>"_s.arg(p.colour, v);
            rich.append(label.toHtmlEscaped().arg(v));
        }
        card->bodyLabel->setText(rich.join("<br>"_L1));
        card->setText(u"%1. %2\n%3"_s.arg(number, table, plain.join(u'\n')));
    });
    card->setCheckable(true);
    card->setStyleSheet(u"QPushButton { border: 1px solid %1; border-radius: 4px; background: "
                        "palette(button); color: palette(button-text); }QPushButton:hover, "
                        "QPushButton:focus { border-width: 2px; }QPushButton:checked { "
                        "border-width: 3px; background: palette(midlight); }"_s.arg(colour));
    card->setMinimumWidth(140);
    return card;
}

// The panel beside the strip: every column of the chosen step, or what the chosen operation
// does with its properties.
class StepDetails
{
public:
    StepDetails(const ExplainTable& table, const VisualPlan& plan,
                std::shared_ptr<QList<PlanOperation>> operations)
        : plan(plan), operations(std::move(operations)),
          possibleKeysColumn(table.column(u"possible_keys"_s))
    {
        box = new QGroupBox;
        box->setObjectName("explainStepDetails"_L1);
        form = new QFormLayout(box);
        form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        for (int c = 0; c < table.columns.size(); ++c) {
            auto* value = new QLabel(box);
            value->setTextFormat(Qt::PlainText);
            value->setTextInteractionFlags(Qt::TextSelectableByMouse);
            value->setWordWrap(true);
            if (c == plan.tableColumn) {
                QFont f = value->font();
                f.setWeight(QFont::Bold);
                value->setFont(f);
            }
            auto* label = new QLabel(box);
            label->setTextFormat(Qt::PlainText);
            label->setText(table.columns.at(c));
            form->addRow(label, value);
            values.append(value);
        }
        description = new QLabel(box);
        description->setWordWrap(true);
        description->setTextFormat(Qt::PlainText);
        form->addRow(description);
        properties = new QTextBrowser(box);
        properties->setObjectName("explainBlockProperties"_L1);
        properties->setOpenLinks(false);
        properties->setMinimumHeight(180);
        form->addRow(properties);
    }

    QGroupBox* box = nullptr;

    // Shows the card with button id `id`: a step below the step count, an operation above.
    void show(int id) const
    {
        const int n = int(plan.access.size());
        const bool isStep = id >= 0 && id < n;
        for (int c = 0; c < values.size(); ++c)
            form->setRowVisible(c, isStep);
        form->setRowVisible(description, !isStep);
        form->setRowVisible(properties, !isStep);
        if (isStep) {
            const QStringList& row = plan.access[id];
            box->setTitle(explainTr("Step #%1").arg(id + 1));
            const QString colour = accessTypeColor(row[plan.typeColumn], box->palette());
            box->setStyleSheet(u"QGroupBox::title { color: %1; font-weight: bold; }"_s.arg(colour));
            values[plan.typeColumn]->setStyleSheet(u"color: %1;"_s.arg(colour));
            for (int c = 0; c < values.size(); ++c)
                values[c]->setText(shown(c == possibleKeysColumn
                                             ? QString(row.value(c)).replace(u","_s, u",\n"_s)
                                             : row.value(c)));
        } else if (id - n >= 0 && id - n < operations->size()) {
            const PlanOperation& op = operations->at(id - n);
            const bool materialize = op.kind == PlanOperation::Materialize;
            box->setTitle(materialize ? explainTr("Materialize") : explainTr("Sort"));
            box->setStyleSheet(QString());
            description->setText(
                materialize
                    ? explainTr("The optimizer plans to store the subquery result for use by "
                                "the outer query.")
                    : explainTr("The optimizer plans an explicit sort of the input rows."));
            properties->setHtml(planProperties(op.object, {}));
        }
    }

private:
    VisualPlan plan;
    std::shared_ptr<QList<PlanOperation>> operations;
    int possibleKeysColumn = -1;
    QFormLayout* form = nullptr;
    QList<QLabel*> values;
    QLabel* description = nullptr;
    QTextBrowser* properties = nullptr;
};

} // namespace

QWidget* ResponseExplainWidget::createVisualPlan(const QString& json, QWidget* parent) const
{
    const VisualPlan plan = chooseVisualPlan(explainTable, json);
    if (plan.kind == VisualPlan::Kind::Branch)
        return new BranchPlanView(plan.nodes, plan.dependentIds, services.le, parent);
    if (plan.kind != VisualPlan::Kind::AccessOrder)
        return nullptr;
    languageEngine* le = services.le;

    // A caption over the strip (scrolled, on the left) and the details of its chosen card.
    auto* outer = new QWidget(parent);
    auto* outerLayout = new QVBoxLayout(outer);
    outerLayout->setContentsMargins(0, 0, 0, 0);
    auto* caption = new QLabel(outer);
    caption->setWordWrap(true);
    caption->setObjectName("explainCaption"_L1);
    bindTranslation(le, caption, [caption, flowLayout = plan.flowLayout] {
        caption->setText(flowLayout ? explainTr("Cards show estimated rows per lookup. Arrows "
                                                "show estimated output rows when available.")
                                    : explainTr("Rows are estimates per lookup."));
    });
    outerLayout->addWidget(caption);
    auto* splitter = new QSplitter(Qt::Horizontal, outer);
    outerLayout->addWidget(splitter, 1);

    auto* graphScroll = new QScrollArea(splitter);
    graphScroll->setObjectName("explainGraphScroll"_L1);
    graphScroll->setFrameShape(QFrame::NoFrame);
    graphScroll->setWidgetResizable(true);
    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    auto* title = new QLabel(content);
    bindTranslation(le, title, [title] { title->setText(explainTr("Table access order")); });
    contentLayout->addWidget(title);
    auto* gridLayout = new QGridLayout;
    gridLayout->setHorizontalSpacing(2);
    gridLayout->setVerticalSpacing(2);
    gridLayout->setColumnStretch(5, 1);
    contentLayout->addLayout(gridLayout);
    contentLayout->addSpacing(16);
    contentLayout->addWidget(createAccessTypeLegend(content));
    contentLayout->addStretch();
    graphScroll->setWidget(content);

    auto* group = new QButtonGroup(splitter);
    group->setExclusive(true);
    StripBuilder b {le,
                    content,
                    gridLayout,
                    group,
                    int(plan.access.size()),
                    std::make_shared<QList<PlanOperation>>()};
    auto details = std::make_shared<StepDetails>(explainTable, plan, b.operations);

    auto* detailScroll = new QScrollArea(splitter);
    detailScroll->setFrameShape(QFrame::NoFrame);
    detailScroll->setWidgetResizable(true);
    detailScroll->setWidget(details->box);

    splitter->addWidget(graphScroll);
    splitter->addWidget(detailScroll);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({640, 280});
    splitter->setChildrenCollapsible(false);

    for (const StripCell& cell : accessStripCells(plan)) {
        QWidget* widget = nullptr;
        switch (cell.kind) {
        case StripCell::Kind::Step:
            widget = stepCard(le, content, plan, cell.step);
            group->addButton(static_cast<QPushButton*>(widget), cell.step);
            break;
        case StripCell::Kind::Operation:
            widget = b.operationCard(cell.operation);
            break;
        case StripCell::Kind::Operations:
            widget = b.operationsStrip(cell.operations);
            break;
        case StripCell::Kind::Arrow:
            widget = b.connector(cell.vertical, cell.rows);
            break;
        case StripCell::Kind::Join:
            widget = b.joinLabel(cell.text, cell.source);
            if (cell.betweenSteps)
                widget->setObjectName("explainJoinNode"_L1);
            break;
        }
        gridLayout->addWidget(widget, cell.row, cell.column,
                              cell.top ? Qt::AlignTop : Qt::AlignCenter);
    }

    const auto showDetails = [details](int id) { details->show(id); };
    connect(group, &QButtonGroup::idClicked, splitter, showDetails);
    group->button(0)->setChecked(true);
    showDetails(group->checkedId());
    connect(le, &languageEngine::languageChange, splitter, [group, showDetails] {
        if (group->checkedId() != -1)
            showDetails(group->checkedId());
    });
    return outer;
}
