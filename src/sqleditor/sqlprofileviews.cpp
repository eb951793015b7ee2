// The MySQL profile result tab of the SQL editor: the Overview and Timeline pages over the stage
// model, and the tab that holds them with the Table page and the time-unit selector.

#include "settings/languageengine.h"
#include "sqleditor/responsewidget.h"
#include "sqleditor/sqlwidget.h"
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

#include <cmath>

namespace {

// Texts of the file-local views, in the editor tab's translation context.
QString sqlTr(const char* text)
{
    return QCoreApplication::translate("SqlWidget", text);
}

const QString kPlaceholder = QString(QChar(0x2014));

// How many stages the overview lists until "Show all stages" is checked.
constexpr int kShownStages = 10;

// Durations in the unit of the profile tab's selector (its index).
QString profileTime(double seconds, int unit)
{
    return formatProfileTime(seconds, ProfileTimeUnit(unit), 15);
}

// "selection" colours of the stage lists: a red that reads on the palette's window colour.
QString profileSelectionStyle(const QPalette& palette)
{
    return QStringLiteral("selection-background-color: %1; selection-color: white;")
        .arg(palette.color(QPalette::Window).lightness() > 127 ? QStringLiteral("#b2293c")
                                                               : QStringLiteral("#a53643"));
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

    void setStage(const QString& name, const QVariant& duration, const QString& share, int stage,
                  int stageCount, int unit)
    {
        statusValue->setText(name);
        durationValue->setText(duration.isValid() ? profileTime(duration.toDouble(), unit)
                                                  : kPlaceholder);
        shareValue->setText(share);
        positionValue->setText(
            sqlTr("%1 of %2").arg(QLocale().toString(stage + 1), QLocale().toString(stageCount)));
        const bool sending = name.compare(QLatin1String("Sending data"), Qt::CaseInsensitive) == 0;
        descriptionValue->setText(sending
                                      ? sqlTr("The server processes and returns rows during this "
                                              "stage. The name can cover work inside the server.")
                                      : QString());
        form->setRowVisible(descriptionValue, sending);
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

    const int stageCount = model ? model->rowCount() : 0;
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

    // Figures, computed once.
    QList<QVariant> durations;
    QStringList names;
    int known = 0;
    double total = 0;
    int longest = -1;
    double longestDuration = 0;
    for (int r = 0; r < stageCount; ++r) {
        names.append(model->index(r, 0).data().toString());
        const QVariant d = model->index(r, 1).data(Qt::UserRole);
        durations.append(d);
        if (!d.isValid())
            continue;
        ++known;
        const double s = d.toDouble();
        total += s;
        if (longest < 0 || s > longestDuration) {
            longest = r;
            longestDuration = s;
        }
    }
    const bool allKnown = known == stageCount;
    const bool sharesKnown = allKnown && total > 0;
    QList<int> order(stageCount);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&durations](int a, int b) {
        const bool ka = durations.at(a).isValid();
        const bool kb = durations.at(b).isValid();
        if (ka != kb)
            return ka;
        return durations.at(a).toDouble() > durations.at(b).toDouble();
    });

    // Summary.
    auto* summary = new QGridLayout;
    summary->setHorizontalSpacing(16);
    summary->setVerticalSpacing(2);
    const char* captions[] = {"Total Duration", "Stages", "Longest Stage", "Longest Duration"};
    QLabel* values[4];
    for (int c = 0; c < 4; ++c) {
        summary->setColumnStretch(c, 1);
        auto* caption = new QLabel(content);
        caption->setWordWrap(true);
        bindText(le, caption, [caption, text = captions[c]] { caption->setText(tr(text)); });
        values[c] = new QLabel(kPlaceholder, content);
        values[c]->setTextFormat(Qt::PlainText);
        values[c]->setTextInteractionFlags(Qt::TextSelectableByMouse);
        values[c]->setWordWrap(true);
        summary->addWidget(caption, 0, c, Qt::AlignTop);
        summary->addWidget(values[c], 1, c, Qt::AlignTop);
    }
    values[1]->setText(QLocale().toString(stageCount));
    if (allKnown && longest >= 0)
        values[2]->setText(names.at(longest));
    QLabel* totalValue = values[0];
    QLabel* longestValue = values[3];

    // Controls.
    auto* controls = new QHBoxLayout;
    auto* orderCombo = new QComboBox(content);
    orderCombo->addItems({QString(), QString()});
    auto* showAll = new QCheckBox(content);
    showAll->setEnabled(stageCount > kShownStages);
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
    auto* table = new QTableWidget(0, 3, splitter);
    table->setObjectName(QStringLiteral("profileStageTable"));
    auto* details = new ProfileStageDetails(le, splitter);
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({600, 280});
    bindText(le, table, [table] {
        table->setHorizontalHeaderLabels({tr("Status"), tr("Duration"), tr("Share")});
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
    table->setStyleSheet(profileSelectionStyle(table->palette()));

    form->addRow(summary);
    form->addRow(controls);
    form->addRow(splitter);

    const auto updateSelection = [=] {
        const int row = table->currentRow();
        if (row < 0)
            return;
        const int stage = table->item(row, 0)->data(Qt::UserRole).toInt();
        details->setStage(table->item(row, 0)->text(), durations.at(stage),
                          table->item(row, 2)->text(), stage, stageCount,
                          unitCombo->currentIndex());
    };
    const auto refresh = [=] {
        const int limit
            = !showAll->isChecked() && stageCount > kShownStages ? kShownStages : stageCount;
        QList<int> shown = order.mid(0, limit);
        if (orderCombo->currentIndex() == 1)
            std::sort(shown.begin(), shown.end());
        const int keep = table->currentRow() >= 0
            ? table->item(table->currentRow(), 0)->data(Qt::UserRole).toInt()
            : longest;
        const int unit = unitCombo->currentIndex();
        if (allKnown) {
            totalValue->setText(profileTime(total, unit));
            longestValue->setText(profileTime(longestDuration, unit));
        }
        const bool blocked = table->blockSignals(true);
        table->setRowCount(0);
        table->setRowCount(int(shown.size()));
        int keepRow = -1;
        for (int r = 0; r < shown.size(); ++r) {
            const int stage = shown.at(r);
            const QVariant d = durations.at(stage);
            const double seconds = d.isValid() ? d.toDouble() : 0;
            const double share = sharesKnown ? seconds / total : 0;
            const QString durationText = d.isValid() ? profileTime(seconds, unit) : kPlaceholder;
            const QString shareText = sharesKnown
                ? tr("%1%").arg(QLocale().toString(share * 100, 'f', 2))
                : kPlaceholder;
            const QString tip
                = d.isValid() ? tr("%1 · %2").arg(durationText, shareText) : kPlaceholder;
            auto* name = new QTableWidgetItem(names.at(stage));
            name->setData(Qt::UserRole, stage);
            auto* duration = new QTableWidgetItem(durationText);
            duration->setData(Qt::UserRole + 1, share);
            auto* shareItem = new QTableWidgetItem(shareText);
            shareItem->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            for (QTableWidgetItem* item : {name, duration, shareItem})
                item->setToolTip(tip);
            table->setItem(r, 0, name);
            table->setItem(r, 1, duration);
            table->setItem(r, 2, shareItem);
            if (stage == keep)
                keepRow = r;
        }
        table->setFixedHeight(table->horizontalHeader()->sizeHint().height()
                              + table->verticalHeader()->length() + 2 * table->frameWidth());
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

    const int stageCount = model ? model->rowCount() : 0;
    QList<QVariant> durations;
    double total = 0;
    bool allValid = true;
    for (int r = 0; r < stageCount; ++r) {
        const QVariant d = model->index(r, 1).data(Qt::UserRole);
        durations.append(d);
        allValid = allValid && d.isValid();
        total += d.isValid() ? d.toDouble() : 0;
    }
    const bool timeScale = allValid && total > 0;

    auto* left = new QWidget(splitter);
    auto* leftLayout = new QVBoxLayout(left);
    auto* stagesLabel = new QLabel(left);
    bindText(le, stagesLabel, [stagesLabel] { stagesLabel->setText(tr("Stages")); });
    auto* list = new QListWidget(left);
    list->setObjectName(QStringLiteral("profileStageList"));
    list->setStyleSheet(profileSelectionStyle(list->palette()));
    QStringList listTexts;
    for (int r = 0; r < stageCount; ++r) {
        listTexts.append(
            tr("%1. %2").arg(QLocale().toString(r + 1), model->index(r, 0).data().toString()));
        list->addItem(listTexts.last());
    }
    leftLayout->addWidget(stagesLabel);
    leftLayout->addWidget(list);

    auto* right = new QWidget(splitter);
    auto* rightLayout = new QVBoxLayout(right);
    QGraphicsView* view = nullptr;
    QGraphicsScene* scene = nullptr;
    QHash<int, QGraphicsRectItem*> blocks;
    QList<QGraphicsSimpleTextItem*> tickLabels;
    constexpr double barX = 12;
    constexpr double barWidth = 880;
    constexpr double barY = 12;
    constexpr double barHeight = 30;
    if (!timeScale) {
        auto* none = new QLabel(right);
        bindText(le, none,
                 [none] { none->setText(tr("No time scale is available for this profile.")); });
        rightLayout->addWidget(none);
    } else {
        scene = new TimelineScene(right);
        view = new QGraphicsView(scene, right);
        view->setObjectName(QStringLiteral("profileTimeline"));
        view->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setMinimumHeight(108);
        scene->setSceneRect(0, 0, 990, 75);
        const QColor text = right->palette().color(QPalette::Text);
        for (int k = 0; k <= 4; ++k) {
            const double x = barX + k * barWidth * 0.25;
            scene->addLine(x, 42, x, 49, QPen(text));
            auto* label = scene->addSimpleText(QString());
            label->setBrush(text);
            label->setPos(x, 51);
            tickLabels.append(label);
        }
        const bool light = right->palette().color(QPalette::Window).lightness() > 127;
        const QColor first(light ? "#bc3649" : "#db5968");
        const QColor second(light ? "#e47b87" : "#a53b4a");
        double before = 0;
        for (int r = 0; r < stageCount; ++r) {
            const double d = durations.at(r).toDouble();
            if (d != 0) {
                auto* block
                    = scene->addRect(barX + barWidth * before / total, barY, barWidth * d / total,
                                     barHeight, Qt::NoPen, r % 2 == 0 ? first : second);
                block->setFlag(QGraphicsItem::ItemIsSelectable);
                block->setData(0, r);
                blocks.insert(r, block);
            }
            before += d;
        }
        rightLayout->addWidget(view);
    }
    auto* details = new ProfileStageDetails(le, right);
    rightLayout->addWidget(details);
    rightLayout->addStretch(1);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 3);
    splitter->setSizes({220, 660});

    if (timeScale) {
        const auto unitRefresh = [=] {
            int unit = unitCombo->currentIndex();
            if (unit == 0)
                unit = total >= 1 ? 1 : (total >= 0.001 ? 2 : 3);
            const double factor = unit == 1 ? 1 : (unit == 2 ? 1000 : 1000000);
            const QString suffix = unit == 1
                ? QStringLiteral("s")
                : (unit == 2 ? QStringLiteral("ms") : QStringLiteral("µs"));
            for (int k = 0; k < tickLabels.size(); ++k) {
                tickLabels.at(k)->setText(QLocale().toString(k * total * 0.25 * factor, 'g', 5)
                                          + QLatin1Char(' ') + suffix);
            }
            for (auto it = blocks.cbegin(); it != blocks.cend(); ++it) {
                const double d = durations.at(it.key()).toDouble();
                it.value()->setToolTip(tr("%1\n%2 · %3%")
                                           .arg(listTexts.at(it.key()), profileTime(d, unit),
                                                QLocale().toString(d / total * 100, 'f', 2)));
            }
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
        if (row < 0)
            return;
        const QVariant d = durations.at(row);
        const QString share = timeScale
            ? tr("%1%").arg(QLocale().toString(d.toDouble() / total * 100, 'f', 2))
            : kPlaceholder;
        details->setStage(model->index(row, 0).data().toString(), d, share, row, stageCount,
                          unitCombo->currentIndex());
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
