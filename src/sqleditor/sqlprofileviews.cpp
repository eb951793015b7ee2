// The MySQL profile result tab of the SQL editor: the Overview and Timeline pages over the stage
// model, and the tab that holds them with the Table page and the time-unit selector.

#include "settings/languageengine.h"
#include "sqleditor/responsewidget.h"
#include "sqleditor/sqlwidget.h"
#include "sqlrun/profilestages.h"
#include "ui_sqlwidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QScrollArea>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include <array>
#include <cmath>
#include <memory>
#include <optional>

namespace {

// Texts of the file-local views, in the editor tab's translation context.
QString sqlTr(const char* text)
{
    return QCoreApplication::translate("SqlWidget", text);
}

// Whether the palette's window colour is light: the pages' reds are chosen to read on it.
bool lightWindow(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightness() > 127;
}

// The stages of the stage model: column 0 the name, column 1's user role the duration in seconds
// (invalid when unknown).
QList<ProfileStage> profileStages(const QAbstractItemModel* model)
{
    QList<ProfileStage> stages;
    const int count = model ? model->rowCount() : 0;
    for (int r = 0; r < count; ++r) {
        const QVariant d = model->index(r, 1).data(Qt::UserRole);
        stages.append({model->index(r, 0).data().toString(),
                       d.isValid() ? std::optional<double>(d.toDouble()) : std::nullopt});
    }
    return stages;
}

// The unit chosen in the profile tab's selector (its index).
ProfileTimeUnit selectedUnit(const QComboBox* unitCombo)
{
    return ProfileTimeUnit(unitCombo->currentIndex());
}

// The details of one stage: name, duration, share, position and, for "Sending data", a note.
class ProfileStageDetails : public QGroupBox
{
public:
    ProfileStageDetails(languageEngine* le, QWidget* parent) : QGroupBox(parent), le(le)
    {
        form = new QFormLayout(this);
        form->setRowWrapPolicy(QFormLayout::WrapLongRows);
        if (le)
            bindTranslation(le, this, [this] { setTitle(sqlTr("Stage details")); });
        else
            setTitle(sqlTr("Stage details"));
        statusValue = addField("Status");
        durationValue = addField("Duration");
        shareValue = addField("Share");
        positionValue = addField("Execution position");
        descriptionValue = addField("Description");
        form->setRowVisible(descriptionValue, false);
    }

    QLabel* addField(const char* name)
    {
        auto* caption = new QLabel(this);
        auto* value = new QLabel(this);
        value->setTextFormat(Qt::PlainText);
        value->setWordWrap(true);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        if (le)
            bindTranslation(le, caption, [caption, name] { caption->setText(sqlTr(name)); });
        else
            caption->setText(sqlTr(name));
        form->addRow(caption, value);
        return value;
    }

    void show(const ProfileStageDetailsTexts& texts)
    {
        statusValue->setText(texts.status);
        durationValue->setText(texts.duration);
        shareValue->setText(texts.share);
        positionValue->setText(texts.position);
        descriptionValue->setText(texts.description);
        form->setRowVisible(descriptionValue, !texts.description.isEmpty());
    }

    QFormLayout* form;
    QLabel* statusValue;
    QLabel* durationValue;
    QLabel* shareValue;
    QLabel* positionValue;
    QLabel* descriptionValue;

private:
    languageEngine* le;
};

// The timeline's scene. Deleting a selected block changes the selection, and the handlers of
// that signal reach the other blocks: the scene drops its items with its signals blocked.
class TimelineScene : public QGraphicsScene
{
public:
    using QGraphicsScene::QGraphicsScene;
    ~TimelineScene() override
    {
        blockSignals(true);
        clear();
    }
};

// Draws the duration cell with a bar as wide as the stage's share of the total time.
class ProfileDurationDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QString text = opt.text;
        opt.text.clear();
        const QWidget* widget = opt.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        QRect bar = opt.rect.adjusted(1, 1, -1, -1);
        const double share = index.data(Qt::UserRole + 1).toDouble();
        bar.setWidth(int(std::lround(share * bar.width())));
        painter->save();
        painter->setClipRect(opt.rect, Qt::IntersectClip);
        QColor colour = opt.palette.color(QPalette::Link);
        colour.setAlphaF(0.38f);
        painter->fillRect(bar, colour);
        painter->setFont(opt.font);
        painter->setPen(opt.palette.color(
            (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(opt.rect, Qt::AlignCenter, text);
        painter->restore();
    }
};

// Runs apply now and on every language switch while context lives; once when there is no
// language engine (a page built on its own).
template<typename Function>
void bindText(languageEngine* le, QObject* context, Function apply)
{
    if (le)
        bindTranslation(le, context, apply);
    else
        apply();
}

} // namespace

namespace {

// The overview's four figures over their captions; show() writes them in a unit.
struct ProfileSummaryGrid
{
    QGridLayout* layout = nullptr;
    std::array<QLabel*, 4> values {};

    ProfileSummaryGrid(languageEngine* le, QWidget* content)
    {
        layout = new QGridLayout;
        layout->setHorizontalSpacing(16);
        layout->setVerticalSpacing(2);
        const char* captions[] = {"Total Duration", "Stages", "Longest Stage", "Longest Duration"};
        for (int c = 0; c < 4; ++c) {
            layout->setColumnStretch(c, 1);
            auto* caption = new QLabel(content);
            caption->setWordWrap(true);
            bindText(le, caption, [caption, text = captions[c]] { caption->setText(sqlTr(text)); });
            QLabel* value = values[size_t(c)] = new QLabel(content);
            value->setTextFormat(Qt::PlainText);
            value->setTextInteractionFlags(Qt::TextSelectableByMouse);
            value->setWordWrap(true);
            layout->addWidget(caption, 0, c, Qt::AlignTop);
            layout->addWidget(value, 1, c, Qt::AlignTop);
        }
    }

    void show(const ProfileSummaryTexts& texts) const
    {
        values[0]->setText(texts.totalDuration);
        values[1]->setText(texts.stages);
        values[2]->setText(texts.longestStage);
        values[3]->setText(texts.longestDuration);
    }
};

// The overview's stage table: status, duration with its share as a bar, share; as high as its
// rows, without scroll bars of its own (the page scrolls).
QTableWidget* profileStageTable(languageEngine* le, QWidget* parent)
{
    auto* table = new QTableWidget(0, 3, parent);
    table->setObjectName(QStringLiteral("profileStageTable"));
    bindText(le, table, [table] {
        table->setHorizontalHeaderLabels({sqlTr("Status"), sqlTr("Duration"), sqlTr("Share")});
    });
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    table->verticalHeader()->hide();
    table->setShowGrid(false);
    table->setAlternatingRowColors(true);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setItemDelegateForColumn(1, new ProfileDurationDelegate(table));
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setStyleSheet(profileSelectionStyle(lightWindow(table->palette())));
    return table;
}

// Lists rows in the stage table and fits its height to them; the row of stage `keep`, or -1.
int fillProfileStageTable(QTableWidget* table, const QList<ProfileStageRow>& rows, int keep)
{
    table->setRowCount(0);
    table->setRowCount(int(rows.size()));
    int keepRow = -1;
    for (int r = 0; r < rows.size(); ++r) {
        const ProfileStageRow& row = rows.at(r);
        auto* name = new QTableWidgetItem(row.name);
        auto* duration = new QTableWidgetItem(row.duration);
        duration->setData(Qt::UserRole + 1, row.shareFraction);
        auto* shareItem = new QTableWidgetItem(row.share);
        shareItem->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        for (QTableWidgetItem* item : {name, duration, shareItem})
            item->setToolTip(row.toolTip);
        table->setItem(r, 0, name);
        table->setItem(r, 1, duration);
        table->setItem(r, 2, shareItem);
        if (row.stage == keep)
            keepRow = r;
    }
    table->setFixedHeight(table->horizontalHeader()->sizeHint().height()
                          + table->verticalHeader()->length() + 2 * table->frameWidth());
    return keepRow;
}

// The timeline's bar: one block per timed stage, scaled to the total, and five tick labels
// under it.
struct TimelineBar
{
    static constexpr double kX = 12;
    static constexpr double kWidth = 880;
    static constexpr double kY = 12;
    static constexpr double kHeight = 30;

    QGraphicsView* view = nullptr;
    QGraphicsScene* scene = nullptr;
    QHash<int, QGraphicsRectItem*> blocks;
    QList<QGraphicsSimpleTextItem*> tickLabels;

    TimelineBar(const ProfileTimeline& timeline, QWidget* parent)
    {
        scene = new TimelineScene(parent);
        view = new QGraphicsView(scene, parent);
        view->setObjectName(QStringLiteral("profileTimeline"));
        view->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setMinimumHeight(108);
        scene->setSceneRect(0, 0, 990, 75);
        const QColor text = parent->palette().color(QPalette::Text);
        for (int k = 0; k <= 4; ++k) {
            const double x = kX + k * kWidth * 0.25;
            scene->addLine(x, 42, x, 49, QPen(text));
            auto* label = scene->addSimpleText(QString());
            label->setBrush(text);
            label->setPos(x, 51);
            tickLabels.append(label);
        }
        const bool light = lightWindow(parent->palette());
        const double total = timeline.total;
        for (const ProfileTimeline::Block& b : timeline.blocks) {
            auto* block = scene->addRect(kX + kWidth * b.startSeconds / total, kY,
                                         kWidth * b.seconds / total, kHeight, Qt::NoPen,
                                         QColor(profileBlockColour(light, b.firstColour)));
            block->setFlag(QGraphicsItem::ItemIsSelectable);
            block->setData(0, b.stage);
            blocks.insert(b.stage, block);
        }
    }
};

} // namespace

QWidget* SqlWidget::createProfileOverview(languageEngine* le, const QAbstractItemModel* model,
                                          const QString& message, QComboBox* unitCombo,
                                          QWidget* parent)
{
    auto* page = new QScrollArea(parent);
    page->setWidgetResizable(true);
    page->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    auto* form = new QFormLayout(content);
    form->setSizeConstraint(QLayout::SetMinimumSize);
    page->setWidget(content);

    const QList<ProfileStage> stages = profileStages(model);
    const int stageCount = int(stages.size());
    if (stageCount == 0) {
        auto* label = new QLabel(content);
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setWordWrap(true);
        if (message.isEmpty())
            bindText(le, label, [label] { label->setText(tr("No profile stages returned.")); });
        else
            label->setText(message);
        form->addRow(label);
        return page;
    }
    const ProfileSummary figures = summarizeProfile(stages);
    const ProfileSummaryGrid summary(le, content);

    auto* controls = new QHBoxLayout;
    auto* orderCombo = new QComboBox(content);
    orderCombo->addItems({QString(), QString()});
    auto* showAll = new QCheckBox(content);
    showAll->setEnabled(stageCount > kProfileShownStages);
    controls->addWidget(orderCombo);
    controls->addWidget(showAll);
    controls->addStretch(1);
    bindText(le, orderCombo, [orderCombo, showAll] {
        orderCombo->setItemText(0, tr("Longest first"));
        orderCombo->setItemText(1, tr("Execution order"));
        showAll->setText(tr("Show all stages"));
    });

    auto* splitter = new QSplitter(Qt::Horizontal, content);
    splitter->setChildrenCollapsible(false);
    QTableWidget* table = profileStageTable(le, splitter);
    auto* details = new ProfileStageDetails(le, splitter);
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({600, 280});

    form->addRow(summary.layout);
    form->addRow(controls);
    form->addRow(splitter);

    // The rows shown, as the table lists them; the selection and the details read these, never
    // the table's cells.
    auto shownRows = std::make_shared<QList<ProfileStageRow>>();
    const auto updateSelection = [=] {
        const int row = table->currentRow();
        if (row < 0 || row >= shownRows->size())
            return;
        const ProfileStageRow& shown = shownRows->at(row);
        details->show(profileStageDetails(stages.at(shown.stage), shown.share, shown.stage,
                                          stageCount, selectedUnit(unitCombo)));
    };
    const auto refresh = [=] {
        const int current = table->currentRow();
        const int keep = current >= 0 && current < shownRows->size() ? shownRows->at(current).stage
                                                                     : figures.longest;
        const ProfileTimeUnit unit = selectedUnit(unitCombo);
        summary.show(profileSummaryTexts(stages, figures, unit));
        *shownRows = profileStageRows(stages, figures, showAll->isChecked(),
                                      orderCombo->currentIndex() == 1, unit);
        const bool blocked = table->blockSignals(true);
        const int keepRow = fillProfileStageTable(table, *shownRows, keep);
        table->selectRow(keepRow >= 0 ? keepRow : 0);
        updateSelection();
        table->blockSignals(blocked);
    };
    QObject::connect(table, &QTableWidget::currentCellChanged, content, updateSelection);
    QObject::connect(orderCombo, &QComboBox::currentIndexChanged, content, refresh);
    QObject::connect(showAll, &QCheckBox::toggled, content, refresh);
    QObject::connect(unitCombo, &QComboBox::currentIndexChanged, content, refresh);
    refresh();
    bindText(le, content, updateSelection);
    return page;
}

QWidget* SqlWidget::createProfileTimeline(languageEngine* le, const QAbstractItemModel* model,
                                          QComboBox* unitCombo, QWidget* parent)
{
    auto* page = new QScrollArea(parent);
    page->setWidgetResizable(true);
    page->setFrameShape(QFrame::NoFrame);
    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->setChildrenCollapsible(false);
    page->setWidget(splitter);

    const QList<ProfileStage> stages = profileStages(model);
    const int stageCount = int(stages.size());
    const ProfileTimeline timeline = profileTimeline(stages);
    const bool timeScale = timeline.timeScale;
    const double total = timeline.total;

    auto* left = new QWidget(splitter);
    auto* leftLayout = new QVBoxLayout(left);
    auto* stagesLabel = new QLabel(left);
    bindText(le, stagesLabel, [stagesLabel] { stagesLabel->setText(tr("Stages")); });
    auto* list = new QListWidget(left);
    list->setObjectName(QStringLiteral("profileStageList"));
    list->setStyleSheet(profileSelectionStyle(lightWindow(list->palette())));
    list->addItems(timeline.listTexts);
    leftLayout->addWidget(stagesLabel);
    leftLayout->addWidget(list);

    auto* right = new QWidget(splitter);
    auto* rightLayout = new QVBoxLayout(right);
    std::optional<TimelineBar> bar;
    if (timeScale) {
        bar.emplace(timeline, right);
        rightLayout->addWidget(bar->view);
    } else {
        auto* none = new QLabel(right);
        bindText(le, none,
                 [none] { none->setText(tr("No time scale is available for this profile.")); });
        rightLayout->addWidget(none);
    }
    auto* details = new ProfileStageDetails(le, right);
    rightLayout->addWidget(details);
    rightLayout->addStretch(1);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 3);
    splitter->setSizes({220, 660});

    QGraphicsScene* scene = bar ? bar->scene : nullptr;
    const QHash<int, QGraphicsRectItem*> blocks
        = bar ? bar->blocks : QHash<int, QGraphicsRectItem*>();
    if (bar) {
        QGraphicsView* view = bar->view;
        const auto unitRefresh = [=, tickLabels = bar->tickLabels] {
            const ProfileTimeUnit unit = selectedUnit(unitCombo);
            const QStringList ticks = profileTimelineTicks(total, unit);
            for (int k = 0; k < tickLabels.size(); ++k)
                tickLabels.at(k)->setText(ticks.value(k));
            for (auto it = blocks.cbegin(); it != blocks.cend(); ++it)
                it.value()->setToolTip(profileBlockToolTip(timeline, stages, it.key(), unit));
        };
        QObject::connect(unitCombo, &QComboBox::currentIndexChanged, view, unitRefresh);
        unitRefresh();
        // A newly selected block may join the one already selected (the scene's list of them
        // has no order): the block that is not the current stage is the one the user picked.
        QObject::connect(scene, &QGraphicsScene::selectionChanged, list, [scene, list] {
            const QList<QGraphicsItem*> selected = scene->selectedItems();
            for (const QGraphicsItem* item : selected) {
                const int row = item->data(0).toInt();
                if (row != list->currentRow()) {
                    list->setCurrentRow(row);
                    return;
                }
            }
        });
        QObject::connect(list, &QListWidget::currentRowChanged, view, [view, blocks](int row) {
            if (QGraphicsRectItem* block = blocks.value(row))
                view->ensureVisible(block, 50, 50);
        });
    }
    const auto stageSelection = [=](int row) {
        if (row < 0 || row >= stageCount)
            return;
        const ProfileStage& stage = stages.at(row);
        const QString share
            = timeScale ? profileShareText(stage.seconds.value_or(0), total) : profilePlaceholder();
        details->show(profileStageDetails(stage, share, row, stageCount, selectedUnit(unitCombo)));
        if (scene) {
            const bool blocked = scene->blockSignals(true);
            scene->clearSelection();
            if (QGraphicsRectItem* block = blocks.value(row))
                block->setSelected(true);
            scene->blockSignals(blocked);
        }
    };
    QObject::connect(list, &QListWidget::currentRowChanged, details, stageSelection);
    QObject::connect(unitCombo, &QComboBox::currentIndexChanged, details,
                     [list, stageSelection] { stageSelection(list->currentRow()); });
    bindText(le, details, [list, stageSelection] { stageSelection(list->currentRow()); });
    list->setCurrentRow(0);
    stageSelection(list->currentRow());
    return page;
}

void SqlWidget::showProfile(const SqlProfileReply& reply)
{
    auto* tabs = new QTabWidget(ui->tabWidget);
    tabs->setObjectName(QStringLiteral("profileTabs"));
    tabs->setDocumentMode(true);
    auto* unitCombo = new QComboBox(tabs);
    unitCombo->setObjectName(QStringLiteral("profileTimeUnit"));
    unitCombo->addItems(
        {QString(), QStringLiteral("s"), QStringLiteral("ms"), QStringLiteral("µs")});
    tabs->setCornerWidget(unitCombo, Qt::TopRightCorner);
    const QString title = resultTitle(profileTitle);

    QAbstractItemModel* model = nullptr;
    ResponseWidget* table = nullptr;
    if (reply.stagesOk) {
        table = new ResponseWidget(reply.stages, services, 0, title, tabs, true);
        model = table->proxy.sourceModel();
    }
    tabs->addTab(createProfileOverview(le, model, reply.error, unitCombo, tabs), tr("Overview"));
    if (table) {
        if (model->rowCount() > 0)
            tabs->addTab(createProfileTimeline(le, model, unitCombo, tabs), tr("Timeline"));
        tabs->addTab(table, tr("Table"));
        connect(unitCombo, &QComboBox::currentIndexChanged, table,
                [table](int unit) { table->setProfileTimeUnit(ProfileTimeUnit(unit)); });
        table->setProfileTimeUnit(ProfileTimeUnit(unitCombo->currentIndex()));
    }
    unitCombo->setEnabled(model && model->rowCount() > 0);
    bindTranslation(le, tabs, [tabs, unitCombo, table] {
        unitCombo->setAccessibleName(tr("Time units"));
        unitCombo->setToolTip(tr("Time units for all profile views"));
        unitCombo->setItemText(0, tr("Auto"));
        tabs->setTabText(0, tr("Overview"));
        if (tabs->count() == 3)
            tabs->setTabText(1, tr("Timeline"));
        if (table)
            tabs->setTabText(tabs->indexOf(table), tr("Table"));
    });
    ui->tabWidget->addTab(tabs, title);
    ui->tabWidget->setCurrentWidget(tabs);
}
