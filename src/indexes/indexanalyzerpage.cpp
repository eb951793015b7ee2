#include "indexes/indexanalyzerpage.h"

#include "capture/threadhandover.h"
#include "indexrules/indexanalysisworker.h"
#include "look/displayunits.h"
#include "settings/languageengine.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace {

enum ResultTab : int { OverlapTab = 0, UnusedTab = 1, SuggestionTab = 2 };

const char* const kBusy = "indexBusy";

// A database picker that re-reads the server's databases whenever its list is opened.
class DatabasePicker : public QComboBox
{
public:
    DatabasePicker(std::function<void()> beforePopup, QWidget* parent)
        : QComboBox(parent), beforePopup_(std::move(beforePopup))
    { }

    void showPopup() override
    {
        beforePopup_();
        QComboBox::showPopup();
    }

private:
    std::function<void()> beforePopup_;
};

// Takes the result widget out of a tab's layout and deletes it.
void clearLayout(QVBoxLayout* layout)
{
    if (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

} // namespace

IndexAnalyzerPage::IndexAnalyzerPage(const AppServices& s, const Profile& p, QWidget* parent)
    : QWidget(parent), services(s), profile(p),
      thread(QStringLiteral("Index Analyzer"), services.workers)
{
    generation = std::make_shared<std::atomic<quint64>>(0);

    databases = new DatabasePicker([this] { refreshDatabases(); }, this);
    status = new QLabel(this);
    status->setObjectName(QStringLiteral("indexAnalyzerStatus"));
    sql = new QPlainTextEdit(this);

    qRegisterMetaType<IndexAnalysisReply>("IndexAnalysisReply");
    worker = new IndexAnalysisWorker(profile, generation);
    threadhandover::connectHandedOver(worker, &IndexAnalysisWorker::finished, this,
                                      &IndexAnalyzerPage::complete);
    (void)thread.start(worker, [counter = generation] { counter->fetch_add(1); });

    databases->addItem(tr("Select database"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);

    layout->addLayout(createTopRow());
    progress = new QProgressBar(this);
    progress->setObjectName(QStringLiteral("indexAnalysisProgress"));
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedHeight(4);
    progress->hide();
    layout->addWidget(progress);

    status->setTextFormat(Qt::PlainText);
    status->setWordWrap(true);
    status->hide();
    layout->addWidget(status);

    layout->addWidget(createCards());
    layout->addWidget(createTabs(), 1);

    connect(tabs, &QTabWidget::currentChanged, this, &IndexAnalyzerPage::updateCandidates);
    connect(this, &IndexAnalyzerPage::stateChanged, this, &IndexAnalyzerPage::updateCandidates);
    connect(this, &IndexAnalyzerPage::stateChanged, this, &IndexAnalyzerPage::updateButtons);
    connect(sql, &QPlainTextEdit::textChanged, this, &IndexAnalyzerPage::updateButtons);
    connect(scanButton, &QPushButton::clicked, this, [this] {
        if (tabs->currentIndex() != UnusedTab)
            tabs->setCurrentIndex(OverlapTab);
        request(IndexJob::AnalyzeDatabase);
    });
    connect(suggestButton, &QPushButton::clicked, this,
            [this] { request(IndexJob::AnalyzeQuery); });
    connect(databases, &QComboBox::currentIndexChanged, this,
            &IndexAnalyzerPage::onDatabaseChanged);

    refreshDatabases();
    updateButtons();
}

// The database picker with its scan button, and the profile's name and server on the right.
QHBoxLayout* IndexAnalyzerPage::createTopRow()
{
    languageEngine* le = services.le;
    auto* top = new QHBoxLayout();
    auto* databaseLabel = new QLabel(this);
    databaseLabel->setBuddy(databases);
    databases->setObjectName(QStringLiteral("indexAnalyzerDatabases"));
    scanButton = new QPushButton(this);
    scanButton->setObjectName(QStringLiteral("indexAnalyzerScan"));
    const QString endpoint = profile.connectionMethod == 1
        ? profile.socket
        : QStringLiteral("%1:%2").arg(profile.host, QString::number(profile.port));
    auto* endpointLabel = new QLabel(this);
    endpointLabel->setTextFormat(Qt::PlainText);
    top->addWidget(databaseLabel);
    top->addWidget(databases);
    top->addWidget(scanButton);
    top->addStretch();
    top->addWidget(endpointLabel);
    bindTranslation(le, this, [this, databaseLabel, endpointLabel, endpoint] {
        databaseLabel->setText(tr("&Database"));
        scanButton->setText(tr("Analyze database"));
        endpointLabel->setText(tr("%1 · %2").arg(profile.name, endpoint));
        const QSignalBlocker block(databases);
        databases->setItemText(0, tr("Select database"));
    });
    return top;
}

// The four summary cards over the tabs.
QWidget* IndexAnalyzerPage::createCards()
{
    cards = new QWidget(this);
    auto* cardsLayout = new QHBoxLayout(cards);
    cardsLayout->setContentsMargins(0, 0, 0, 0);
    dataSizeValue = makeSummaryCard(
        QStringLiteral("indexAnalysisDataSize"), QT_TR_NOOP("Data Size"),
        QT_TR_NOOP("Estimated space allocated for table data in the selected database."));
    indexSizeValue = makeSummaryCard(
        QStringLiteral("indexAnalysisIndexSize"), QT_TR_NOOP("Index Size"),
        QT_TR_NOOP("Estimated space allocated for indexes. For InnoDB, this is secondary index "
                   "space."));
    indexShareValue
        = makeSummaryCard(QStringLiteral("indexAnalysisIndexShare"), QT_TR_NOOP("Index Share"),
                          QT_TR_NOOP("Index Size divided by Data Size plus Index Size."));
    candidateValue = makeSummaryCard(
        QStringLiteral("indexAnalysisCandidateCount"), QT_TR_NOOP("Candidates"),
        QT_TR_NOOP("Total candidates on the active tab, including rows hidden by a filter. For "
                   "Query suggestions, counts proposed indexes for the SQL query."));
    return cards;
}

// The overlap, unused-index and query-suggestion tabs.
QTabWidget* IndexAnalyzerPage::createTabs()
{
    languageEngine* le = services.le;
    tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("indexAnalyzerTabs"));
    tabs->setDocumentMode(true);
    auto* overlapPage = new QWidget();
    auto* overlapPageLayout = new QVBoxLayout(overlapPage);
    overlapPageLayout->setContentsMargins(4, 4, 4, 4);
    overlapLayout = new QVBoxLayout();
    overlapPageLayout->addLayout(overlapLayout, 1);
    auto* unusedPage = new QWidget();
    unusedLayout = new QVBoxLayout(unusedPage);
    unusedLayout->setContentsMargins(4, 4, 4, 4);
    auto* suggestionPage = new QWidget();
    auto* suggestionPageLayout = new QVBoxLayout(suggestionPage);
    suggestionPageLayout->setContentsMargins(4, 4, 4, 4);
    sql->setObjectName(QStringLiteral("indexAnalyzerSql"));
    sql->setMaximumHeight(130);
    suggestButton = new QPushButton(suggestionPage);
    suggestButton->setObjectName(QStringLiteral("indexAnalyzerSuggest"));
    auto* scroll = new QScrollArea(suggestionPage);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* scrollContent = new QWidget();
    suggestionLayout = new QVBoxLayout(scrollContent);
    suggestionLayout->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(scrollContent);
    suggestionPageLayout->addWidget(sql);
    suggestionPageLayout->addWidget(suggestButton, 0, Qt::AlignLeft);
    suggestionPageLayout->addWidget(scroll, 1);
    tabs->addTab(overlapPage, QString());
    tabs->addTab(unusedPage, QString());
    tabs->addTab(suggestionPage, QString());
    bindTranslation(le, this, [this] {
        tabs->setTabText(OverlapTab, tr("Duplicates and overlaps"));
        tabs->setTabText(UnusedTab, tr("Potentially unused"));
        tabs->setTabText(SuggestionTab, tr("Query suggestions"));
        sql->setPlaceholderText(tr("Enter a SELECT to get index suggestions."));
        sql->setAccessibleName(tr("SQL query"));
        suggestButton->setText(tr("Analyze query"));
    });
    return tabs;
}

IndexAnalyzerPage::~IndexAnalyzerPage()
{
    // The worker abandons its request at its next step and sends nothing more that the page would
    // see; the thread then ends and deletes the worker and itself. Closing the tab never waits for
    // a statement still running on the server.
    pending.reset();
    thread.stop();
}

bool IndexAnalyzerPage::matchesProfile(const Profile& other) const
{
    return other.name == profile.name && other.dbType == profile.dbType
        && other.host == profile.host && other.port == profile.port && other.user == profile.user
        && other.password == profile.password && other.connectionMethod == profile.connectionMethod
        && other.socket == profile.socket && other.compression == profile.compression;
}

QLabel* IndexAnalyzerPage::makeSummaryCard(const QString& objectName, const char* title,
                                           const char* tooltip)
{
    auto* frame = new QFrame(cards);
    frame->setObjectName(QStringLiteral("indexSummaryCard"));
    frame->setStyleSheet(QStringLiteral("QFrame#indexSummaryCard { background: palette(base); "
                                        "border: 1px solid palette(mid); border-radius: 4px; }"));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->setSpacing(3);
    auto* titleLabel = new QLabel(frame);
    titleLabel->setWordWrap(true);
    auto* value = new QLabel(QStringLiteral("—"), frame);
    value->setObjectName(objectName);
    value->setTextFormat(Qt::PlainText);
    QFont font = value->font();
    font.setPointSizeF(font.pointSizeF() + 2);
    font.setWeight(QFont::Bold);
    value->setFont(font);
    layout->addWidget(titleLabel);
    layout->addWidget(value);
    bindTranslation(services.le, frame, [frame, titleLabel, title, tooltip] {
        titleLabel->setText(tr(title));
        frame->setToolTip(tr(tooltip));
    });
    qobject_cast<QHBoxLayout*>(cards->layout())->addWidget(frame, 1);
    return value;
}

void IndexAnalyzerPage::setBusy(bool busy)
{
    setProperty(kBusy, busy);
    progress->setVisible(busy);
    emit stateChanged();
}

void IndexAnalyzerPage::updateButtons()
{
    const bool idle = databases->currentIndex() >= 1 && !property(kBusy).toBool();
    scanButton->setEnabled(idle);
    suggestButton->setEnabled(idle && !sql->toPlainText().trimmed().isEmpty());
}

void IndexAnalyzerPage::updateCandidates()
{
    QWidget* page = tabs->currentWidget();
    std::optional<qint64> count;
    if (tabs->currentIndex() == SuggestionTab) {
        if (QLayoutItem* item = suggestionLayout->itemAt(0); item && item->widget()) {
            const QVariant value = item->widget()->property("queryCandidateCount");
            if (value.isValid())
                count = value.toLongLong();
        }
    } else if (page) {
        if (const auto* table = page->findChild<QTableView*>())
            count = table->model()->rowCount();
    }
    candidateValue->setPalette(QPalette());
    if (!count) {
        candidateValue->setText(QStringLiteral("—"));
        return;
    }
    candidateValue->setText(QLocale().toString(*count));
    const bool dark = cards->palette().color(QPalette::Window).lightness() < 128;
    const QColor colour
        = *count == 0 ? QColor(dark ? 0x80dfa1 : 0x20713c) : QColor(dark ? 0xff9198 : 0xb62e3a);
    QPalette palette = candidateValue->palette();
    palette.setColor(QPalette::All, QPalette::WindowText, colour);
    candidateValue->setPalette(palette);
}

void IndexAnalyzerPage::request(IndexJob job)
{
    if (job != IndexJob::ListDatabases && databases->currentIndex() < 1)
        return;
    IndexAnalysisRequest next;
    next.id = generation->fetch_add(1) + 1;
    next.job = job;
    next.database = databases->currentText();
    next.query = sql->toPlainText();
    pending = next;
    status->hide();
    setBusy(true);
    dispatch();
}

void IndexAnalyzerPage::dispatch()
{
    if (running || !pending)
        return;
    const IndexAnalysisRequest next = *pending;
    pending.reset();
    running = true;
    IndexAnalysisWorker* w = worker;
    threadhandover::post(w, [w, next] { w->run(next); });
}

void IndexAnalyzerPage::refreshDatabases()
{
    if (!running && !property(kBusy).toBool())
        request(IndexJob::ListDatabases);
}

void IndexAnalyzerPage::onDatabaseChanged()
{
    generation->fetch_add(1);
    pending.reset();
    setBusy(false);
    status->hide();
    clearLayout(overlapLayout);
    clearLayout(unusedLayout);
    clearLayout(suggestionLayout);
    for (QLabel* value : {dataSizeValue, indexSizeValue, indexShareValue})
        value->setText(QStringLiteral("—"));
    updateCandidates();
    updateButtons();
}

bool IndexAnalyzerPage::anyRendering() const
{
    const QList<IndexAnalyzer*> views = findChildren<IndexAnalyzer*>();
    return std::any_of(views.cbegin(), views.cend(),
                       [](const IndexAnalyzer* v) { return v->property("rendering").toBool(); });
}

void IndexAnalyzerPage::complete(const IndexAnalysisReply& reply)
{
    running = false;
    if (reply.id != generation->load()) {
        dispatch();
        return;
    }
    if (!reply.error.isEmpty()) {
        status->setText(reply.error);
        status->show();
    } else if (reply.job != IndexJob::ListDatabases) {
        for (QLabel* value : {dataSizeValue, indexSizeValue, indexShareValue})
            value->setText(QStringLiteral("—"));
        const QLocale locale;
        if (reply.dataSizeKnown)
            dataSizeValue->setText(byteSizeText(reply.dataSize, 2, locale));
        if (reply.indexSizeKnown)
            indexSizeValue->setText(byteSizeText(reply.indexSize, 2, locale));
        const double total = double(reply.dataSize) + double(reply.indexSize);
        if (reply.dataSizeKnown && reply.indexSizeKnown && total > 0)
            indexShareValue->setText(
                tr("%1%").arg(locale.toString(double(reply.indexSize) / total * 100, 'f', 1)));
        if (reply.job == IndexJob::AnalyzeDatabase) {
            runAnalysis(reply, IndexAnalyzer::Overlaps, overlapLayout);
            runAnalysis(reply, IndexAnalyzer::Unused, unusedLayout);
        } else {
            runAnalysis(reply, IndexAnalyzer::QuerySuggestions, suggestionLayout);
        }
    } else {
        const int previous = databases->currentIndex();
        const QString selected = databases->currentText();
        int restore = 0;
        if (previous > 0) {
            const qsizetype at = reply.databases.indexOf(selected);
            restore = at < 0 ? -1 : int(at) + 1;
        }
        {
            const QSignalBlocker block(databases);
            databases->clear();
            databases->addItem(tr("Select database"));
            databases->addItems(reply.databases);
            databases->setCurrentIndex(restore);
        }
        if (databases->currentIndex() < 0)
            databases->setCurrentIndex(0);
    }
    if (anyRendering())
        emit stateChanged();
    else
        setBusy(false);
    dispatch();
}

void IndexAnalyzerPage::runAnalysis(const IndexAnalysisReply& reply, IndexAnalyzer::Mode mode,
                                    QVBoxLayout* layout)
{
    clearLayout(layout);
    auto* view = new IndexAnalyzer(services, reply.data, reply.database, reply.query, mode,
                                   layout->parentWidget());
    layout->addWidget(view);
    const quint64 id = reply.id;
    connect(view, &IndexAnalyzer::rendered, this, [this, id] {
        if (generation->load() == id && !anyRendering())
            setBusy(false);
    });
}

IndexAnalyzer* IndexAnalyzerPage::resultView(IndexAnalyzer::Mode mode) const
{
    QVBoxLayout* const layout = mode == IndexAnalyzer::Overlaps ? overlapLayout
        : mode == IndexAnalyzer::Unused                         ? unusedLayout
                                                                : suggestionLayout;
    QLayoutItem* item = layout->itemAt(0);
    return item ? qobject_cast<IndexAnalyzer*>(item->widget()) : nullptr;
}
