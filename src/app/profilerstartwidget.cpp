#include "app/profilerstartwidget.h"

#include "look/appicons.h"
#include "settings/languageengine.h"
#include "settings/settings.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The instruction card: a frame with the logo bird faint in its lower right corner.
class InstructionsCard : public QFrame
{
public:
    InstructionsCard() : renderer(QStringLiteral(":/images/vindle.svg")) { }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QFrame::paintEvent(event);
        QPainter painter(this);
        painter.setClipRect(rect().adjusted(8, 8, -8, -8));
        painter.setOpacity(palette().color(QPalette::Base).lightness() >= 128 ? 0.2 : 0.14);
        const int w = width();
        const int h = height();
        // The bird's lowest rows fall outside the clip, so it seems to stand on the card's edge.
        const int s = w > 482 ? 160 : w / 3;
        renderer.render(&painter, QRectF(w - s - 20, h - s, s, s));
    }

private:
    QSvgRenderer renderer;
};

QLabel* label(const char* objectName, int pointSize, bool bold, bool muted)
{
    auto* l = new QLabel;
    l->setObjectName(QLatin1String(objectName));
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setProperty("muted", muted);
    QFont font = l->font();
    if (pointSize != 0)
        font.setPointSize(pointSize);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    l->setFont(font);
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return l;
}

QString endpoint(QString host, uint port)
{
    if (!host.isEmpty() && host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return host + QLatin1Char(':') + QString::number(port);
}

QLabel* stepBadge(const char* number)
{
    auto* badge = new QLabel(QLatin1String(number));
    badge->setObjectName(QStringLiteral("profilerStartupStep"));
    badge->setAlignment(Qt::AlignCenter);
    badge->setFixedSize(28, 28);
    return badge;
}

QHBoxLayout* stepRow(const char* number, QLabel* title, QLabel* description)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    row->addWidget(stepBadge(number), 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(5);
    column->addWidget(title);
    column->addWidget(description);
    row->addLayout(column, 1);
    return row;
}

QPushButton* button(const char* objectName, QWidget* parent)
{
    auto* b = new QPushButton(parent);
    b->setObjectName(QLatin1String(objectName));
    return b;
}

} // namespace

ProfilerStartWidget::ProfilerStartWidget(languageEngine* engine, QWidget* parent)
    : QWidget(parent), lang(engine)
{
    setObjectName(QStringLiteral("profilerStartPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* content = new QWidget;
    auto* page = new QVBoxLayout(content);
    page->setContentsMargins(30, 24, 30, 20);
    page->setSpacing(18);

    profilerStartupStart = button("profilerStartupStart", this);
    profilerStartupConnection = button("profilerStartupConnection", this);
    profilerStartupCopy = button("profilerStartupCopy", this);
    profilerStartupSql = button("profilerStartupSql", this);
    profilerStartupMonitor = button("profilerStartupMonitor", this);
    profilerStartupIndexes = button("profilerStartupIndexes", this);
    profilerStartupAddress = new QLineEdit(this);
    profilerStartupAddress->setObjectName(QStringLiteral("profilerStartupAddress"));

    page->addLayout(createHeader());
    page->addWidget(createConnectionCard());
    profilerStartupNotice = label("profilerStartupNotice", 10, false, false);
    profilerStartupNotice->hide();
    page->addWidget(profilerStartupNotice);

    page->addWidget(createInstructions());
    createActions(page);
    page->addStretch(1);
    profilerStartupFooter = label("profilerStartupFooter", 9, false, true);
    page->addWidget(profilerStartupFooter);
    scroll->setWidget(content);

    connect(profilerStartupStart, &QPushButton::clicked, this,
            &ProfilerStartWidget::startRequested);
    connect(profilerStartupConnection, &QPushButton::clicked, this,
            &ProfilerStartWidget::connectionRequested);
    connect(profilerStartupSql, &QPushButton::clicked, this, &ProfilerStartWidget::sqlRequested);
    connect(profilerStartupMonitor, &QPushButton::clicked, this,
            &ProfilerStartWidget::monitorRequested);
    connect(profilerStartupIndexes, &QPushButton::clicked, this,
            &ProfilerStartWidget::indexesRequested);
    connect(profilerStartupCopy, &QPushButton::clicked, this, [this]() {
        QGuiApplication::clipboard()->setText(profilerStartupAddress->text(),
                                              QClipboard::Clipboard);
    });
    if (lang)
        connect(lang, &languageEngine::languageChange, this, [this]() { updateText(); });

    updateText();
    updateTheme();
}

ProfilerStartWidget::~ProfilerStartWidget() = default;

// Title and description, then the state pill and the start button.
QHBoxLayout* ProfilerStartWidget::createHeader()
{
    auto* header = new QHBoxLayout;
    auto* titleColumn = new QVBoxLayout;
    titleColumn->setSpacing(7);
    profilerStartupHeading = label("profilerStartupHeading", 21, true, false);
    profilerStartupDescription = label("profilerStartupDescription", 10, false, true);
    titleColumn->addWidget(profilerStartupHeading);
    titleColumn->addWidget(profilerStartupDescription);
    header->addLayout(titleColumn, 1);
    auto* stateColumn = new QVBoxLayout;
    profilerStartupState = label("profilerStartupState", 0, false, false);
    profilerStartupState->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    profilerStartupState->setWordWrap(false);
    stateColumn->addWidget(profilerStartupState, 0, Qt::AlignRight);
    profilerStartupStart->setMinimumHeight(32);
    stateColumn->addWidget(profilerStartupStart);
    stateColumn->addStretch();
    header->addLayout(stateColumn, 0);
    return header;
}

// The current profile and its server, with the button that opens the profiles.
QFrame* ProfilerStartWidget::createConnectionCard()
{
    auto* connectionCard = new QFrame;
    connectionCard->setObjectName(QStringLiteral("profilerStartupCard"));
    auto* cardLayout = new QHBoxLayout(connectionCard);
    cardLayout->setContentsMargins(20, 15, 20, 15);
    cardLayout->setSpacing(20);
    auto* profileColumn = new QVBoxLayout;
    profileColumn->setSpacing(5);
    profilerStartupProfileHeading = label("profilerStartupProfileHeading", 8, true, true);
    profilerStartupProfileName = label("profilerStartupProfileName", 12, true, false);
    profilerStartupProfileName->setTextInteractionFlags(Qt::TextSelectableByMouse);
    profileColumn->addWidget(profilerStartupProfileHeading);
    profileColumn->addWidget(profilerStartupProfileName);
    cardLayout->addLayout(profileColumn, 1);
    auto* serverColumn = new QVBoxLayout;
    serverColumn->setSpacing(5);
    profilerStartupServerHeading = label("profilerStartupServerHeading", 8, true, true);
    profilerStartupServer = label("profilerStartupServer", 11, false, false);
    profilerStartupServer->setTextInteractionFlags(Qt::TextSelectableByMouse);
    serverColumn->addWidget(profilerStartupServerHeading);
    serverColumn->addWidget(profilerStartupServer);
    cardLayout->addLayout(serverColumn, 1);
    profilerStartupConnection->setMinimumHeight(32);
    cardLayout->addWidget(profilerStartupConnection);
    return connectionCard;
}

// Three steps, the proxy address under the first.
QFrame* ProfilerStartWidget::createInstructions()
{
    auto* instructions = new InstructionsCard;
    instructions->setObjectName(QStringLiteral("profilerStartupCard"));
    auto* steps = new QVBoxLayout(instructions);
    steps->setContentsMargins(23, 20, 23, 19);
    steps->setSpacing(17);
    profilerStartupFirstTitle = label("profilerStartupFirstTitle", 12, true, false);
    profilerStartupFirstDescription = label("profilerStartupFirstDescription", 10, false, true);
    steps->addLayout(stepRow("1", profilerStartupFirstTitle, profilerStartupFirstDescription));
    auto* addressRow = new QHBoxLayout;
    addressRow->setContentsMargins(42, 0, 0, 0);
    addressRow->setSpacing(12);
    profilerStartupAddress->setReadOnly(true);
    profilerStartupAddress->setMinimumWidth(90);
    QFont mono = profilerStartupAddress->font();
    mono.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    mono.setFamily(QStringLiteral("Consolas"));
    mono.setPointSize(12);
    profilerStartupAddress->setFont(mono);
    addressRow->addWidget(profilerStartupAddress, 1);
    profilerStartupCopy->setMinimumHeight(39);
    addressRow->addWidget(profilerStartupCopy);
    steps->addLayout(addressRow);
    profilerStartupNetworkHint = label("profilerStartupNetworkHint", 9, false, true);
    profilerStartupNetworkHint->hide();
    steps->addWidget(profilerStartupNetworkHint);
    profilerStartupSecondTitle = label("profilerStartupSecondTitle", 12, true, false);
    profilerStartupSecondDescription = label("profilerStartupSecondDescription", 10, false, true);
    steps->addLayout(stepRow("2", profilerStartupSecondTitle, profilerStartupSecondDescription));
    profilerStartupThirdTitle = label("profilerStartupThirdTitle", 12, true, false);
    profilerStartupThirdDescription = label("profilerStartupThirdDescription", 10, false, true);
    steps->addLayout(stepRow("3", profilerStartupThirdTitle, profilerStartupThirdDescription));
    return instructions;
}

// What else the page offers: the SQL editor, the database monitor and the index analyser.
void ProfilerStartWidget::createActions(QVBoxLayout* page)
{
    profilerStartupActions = label("profilerStartupActions", 10, false, true);
    page->addWidget(profilerStartupActions);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(12);
    for (QPushButton* b : {profilerStartupSql, profilerStartupMonitor, profilerStartupIndexes}) {
        b->setMinimumHeight(43);
        b->setIconSize(QSize(20, 20));
        b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        actions->addWidget(b, 1);
    }
    page->addLayout(actions);
}

void ProfilerStartWidget::setContext(const Profile& profile, ProfilerStartWidget::State newState,
                                     bool cleared, quint16 listenPort)
{
    state = newState;
    historyCleared = cleared;
    profileName = profile.name;
    dbType = profile.dbType;
    serverText = (profile.connectionMethod != 0 && !profile.isPostgres())
        ? profile.socket
        : endpoint(profile.host, profile.port);
    port = listenPort != 0 ? listenPort : static_cast<quint16>(profile.profilerPort & 0xffffu);
    networkConnections = profile.networkConnections;
    updateText();
    updateTheme();
}

void ProfilerStartWidget::setCaptureNotice(const QString& text)
{
    profilerStartupNotice->setText(text);
    profilerStartupNotice->setVisible(!text.isEmpty());
}

void ProfilerStartWidget::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        QTimer::singleShot(0, this, [this]() { updateTheme(); });
}

void ProfilerStartWidget::updateText()
{
    if (historyCleared)
        profilerStartupHeading->setText(tr("History cleared"));
    else if (state == running)
        profilerStartupHeading->setText(tr("Ready to capture queries"));
    else if (state == starting)
        profilerStartupHeading->setText(tr("Starting Profiler"));
    else
        profilerStartupHeading->setText(tr("Start capturing SQL queries"));

    if (historyCleared)
        profilerStartupDescription->setText(
            tr("Waiting for new queries. The graphs will return automatically."));
    else if (state == running)
        profilerStartupDescription->setText(
            tr("Connect your application through the proxy to see the first queries."));
    else if (state == starting)
        profilerStartupDescription->setText(
            tr("Opening the proxy listener. Your other tools remain available."));
    else
        profilerStartupDescription->setText(tr("Choose a connection and start Profiler. Then "
                                               "connect your application through the proxy."));

    const QString pill = QString::fromUtf8("\u25cf  ");
    if (state == running)
        profilerStartupState->setText(pill + tr("Profiler running"));
    else if (state == starting)
        profilerStartupState->setText(pill + tr("Starting Profiler"));
    else
        profilerStartupState->setText(pill + tr("Profiler stopped"));

    profilerStartupStart->setText(tr("Start Profiler"));
    profilerStartupStart->setVisible(state == stopped);
    profilerStartupProfileHeading->setText(tr("SELECTED CONNECTION"));
    profilerStartupProfileName->setText(profileName);
    profilerStartupProfileName->setToolTip(QLatin1String("<p>") + profileName.toHtmlEscaped()
                                           + QLatin1String("</p>"));
    profilerStartupServerHeading->setText(tr("DATABASE SERVER"));
    QString engine = QStringLiteral("MySQL");
    if (dbType == Engine::PostgreSQL)
        engine = QStringLiteral("PostgreSQL");
    else if (dbType == Engine::MariaDB)
        engine = QStringLiteral("MariaDB");
    else if (dbType == Engine::Percona)
        engine = QStringLiteral("Percona Server");
    profilerStartupServer->setText(engine + QString::fromUtf8("  \u00b7  ") + serverText);
    profilerStartupServer->setToolTip(QLatin1String("<p>") + serverText.toHtmlEscaped()
                                      + QLatin1String("</p>"));
    profilerStartupConnection->setText(tr("Change connection"));
    profilerStartupFirstTitle->setText(tr("Use the proxy address in your application"));
    profilerStartupFirstDescription->setText(tr("Change the database host and port. Keep the same "
                                                "username, password and database name."));
    profilerStartupAddress->setText(port != 0 ? endpoint(QStringLiteral("127.0.0.1"), port)
                                              : tr("Assigned when Profiler starts"));
    profilerStartupAddress->setAccessibleName(tr("Proxy address"));
    profilerStartupCopy->setText(tr("Copy address"));
    profilerStartupCopy->setEnabled(port != 0);
    profilerStartupNetworkHint->setText(tr("For an application on another computer, replace "
                                           "127.0.0.1 with this computer's network address."));
    profilerStartupNetworkHint->setVisible(networkConnections);
    profilerStartupSecondTitle->setText(tr("Run any SQL query"));
    profilerStartupSecondDescription->setText(
        tr("For example, open a website page or perform an action in your application."));
    profilerStartupThirdTitle->setText(tr("Results will appear automatically"));
    const QString flowTitle
        = lang ? lang->flow(QStringLiteral("flow_title")) : QStringLiteral("no_translate");
    const QString sessionsTitle
        = lang ? lang->sessions(QStringLiteral("session_title")) : QStringLiteral("no_translate");
    profilerStartupThirdDescription->setText(
        tr("After the first query, Profiler will show graphs and TOP. History will appear in %1 "
           "and %2.")
            .arg(flowTitle, sessionsTitle));
    profilerStartupActions->setText(tr("Or open another tool"));
    profilerStartupSql->setText(tr("Open SQL Editor"));
    profilerStartupMonitor->setText(tr("Database monitoring"));
    profilerStartupIndexes->setText(tr("Index Analyzer"));
    profilerStartupIndexes->setVisible(dbType != Engine::PostgreSQL);
    for (QPushButton* b : {profilerStartupSql, profilerStartupMonitor, profilerStartupIndexes})
        b->setToolTip(b->text());

    if (state == running)
        profilerStartupFooter->setText(
            tr("Profiler is running in the background. Waiting for SQL queries."));
    else if (state == starting)
        profilerStartupFooter->setText(
            tr("Opening the proxy listener. Your other tools remain available."));
    else
        profilerStartupFooter->setText(tr("Start Profiler to begin capturing SQL queries."));
}

void ProfilerStartWidget::updateTheme()
{
    const QPalette pal = palette();
    const QColor base = pal.color(QPalette::Base);
    const QColor mid = pal.color(QPalette::Mid);
    const QColor text = pal.color(QPalette::Text);
    const QColor placeholder = pal.color(QPalette::PlaceholderText);
    const QColor link = pal.color(QPalette::Link);
    const QColor highlight = pal.color(QPalette::Highlight);
    const QColor window = pal.color(QPalette::Window);

    // The style sheets restyle every child: set them only when a colour or the state changed.
    const QString key = base.name() + mid.name() + text.name() + placeholder.name() + link.name()
        + window.name() + highlight.name() + QString::number(static_cast<int>(state));
    if (key == themeKey)
        return;
    themeKey = key;

    const QString sheet
        = QStringLiteral(
              "#profilerStartPage QLabel { color:%1; background:transparent; }"
              "#profilerStartPage QLabel[muted=\"true\"] { color:%2; }"
              "#profilerStartPage QFrame#profilerStartupCard { background:%3; border:1px solid "
              "%4; border-radius:8px; }"
              "#profilerStartPage QPushButton { background:palette(button); "
              "color:palette(button-text); border:1px solid %4; border-radius:5px; padding:7px "
              "12px; }"
              "#profilerStartPage QPushButton:hover { border-color:%5; }"
              "#profilerStartPage QPushButton:focus { border-color:%5; }"
              "#profilerStartPage QPushButton:disabled { color:%2; }"
              "#profilerStartPage QLineEdit { color:%1; background:palette(window); border:1px "
              "solid %4; border-radius:5px; padding:10px 14px; }"
              "#profilerStartPage QLabel#profilerStartupStep { color:%5; border:1px solid %5; "
              "border-radius:14px; font-weight:bold; }"
              "#profilerStartPage QPushButton#profilerStartupCopy, #profilerStartPage "
              "QPushButton#profilerStartupStart { background:palette(highlight); "
              "color:palette(highlighted-text); font-weight:bold; }"
              "#profilerStartPage QPushButton#profilerStartupCopy:disabled { "
              "background:palette(button); color:%2; }")
              .arg(text.name(), placeholder.name(), base.name(), mid.name(), link.name());
    setStyleSheet(sheet);

    const bool darkWindow = window.lightness() < 128;
    QString stateColour = placeholder.name();
    if (state == running)
        stateColour = QLatin1String(darkWindow ? "#8ae0aa" : "#20743c");
    else if (state == starting)
        stateColour = QLatin1String(darkWindow ? "#e9c779" : "#846016");
    profilerStartupState->setStyleSheet(
        QStringLiteral("QLabel#profilerStartupState { color:%1; background:%2; border:1px solid "
                       "%3; border-radius:13px; padding:7px 12px; }")
            .arg(stateColour, base.name(), mid.name()));
    profilerStartupNotice->setStyleSheet(
        QStringLiteral("QLabel#profilerStartupNotice { color:%1; border:1px solid %2; "
                       "border-radius:5px; padding:10px; }")
            .arg(QLatin1String(window.lightness() <= 127 ? "#e9c779" : "#846016"), mid.name()));

    profilerStartupStart->setIcon(AppIcons::icon(QStringLiteral("run"), QString()));
    profilerStartupConnection->setIcon(AppIcons::icon(QStringLiteral("profiles"), QString()));
    profilerStartupSql->setIcon(AppIcons::icon(QStringLiteral("fish"), QString()));
    profilerStartupMonitor->setIcon(AppIcons::icon(QStringLiteral("monitor_cloud"), QString()));
    profilerStartupIndexes->setIcon(AppIcons::icon(QStringLiteral("index_analyzer"), QString()));
}
