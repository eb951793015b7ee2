// The main window's texts and its language switch, offscreen, with the shipped English file and
// two fixture languages: "pseudo" (every main-window text, each English text in ‹ ›) and
// "partial" (an unfinished translation without the toolbar and flow groups). Sessions are fed
// through the real registry by real collectors while the switch happens.
#include "app/aboutdialog.h"
#include "app/archivecontroller.h"
#include "app/databasemonitorpage.h"
#include "app/flowpage.h"
#include "app/graphstatistics.h"
#include "app/plottermoved.h"
#include "app/sessionlistmodel.h"
#include "app/sessionlistpage.h"
#include "app/tabwidget.h"
#include "explain/responseexplainwidget.h"
#include "look/dataviewerwidget.h"
#include "look/exportdialog.h"
#include "look/filterdialog.h"
#include "sessionviews/archivewidget.h"
#include "sessionviews/commentdialog.h"
#include "sessionviews/comparewidget.h"
#include "sessionviews/sessionwidget.h"
#include "sessionviews/twinwidget.h"
#include "settingsui/interpassdialog.h"
#include "settingsui/profilesdialog.h"
#include "settingsui/settingsdialog.h"
#include "sqleditor/finddialog.h"
#include "sqleditor/responsewidget.h"
#include "sqleditor/sqlwidget.h"
#include "support/windowfixture.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSqlField>
#include <QSqlRecord>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTest>

#include <QToolButton>
#include <functional>

namespace {

const QString kNoTranslate = QStringLiteral("no_translate");

// Where a widget sits, for failure messages: its object name, else its class and its parent's.
QString describe(const QObject* object)
{
    QStringList path;
    for (; object; object = object->parent()) {
        const QString name = object->objectName();
        path.prepend(name.isEmpty() ? QString::fromLatin1(object->metaObject()->className())
                                    : name);
        if (!name.isEmpty() && path.size() > 1)
            break;
    }
    return path.join(QLatin1Char('/'));
}

// Every text a widget shows or tells of itself, each with what it is: its tooltip, accessible name
// and title, a button's or label's text, a group's title, a line edit's placeholder, a combo box's
// items, its visible actions, a tab bar's tab texts and tooltips and a view's column headers.
void visitShownTexts(const QWidget* w,
                     const std::function<void(const QString& what, const QString& text)>& visit)
{
    visit(QStringLiteral("toolTip"), w->toolTip());
    visit(QStringLiteral("accessibleName"), w->accessibleName());
    visit(QStringLiteral("windowTitle"), w->windowTitle());
    if (auto* button = qobject_cast<const QAbstractButton*>(w))
        visit(QStringLiteral("text"), button->text());
    if (auto* label = qobject_cast<const QLabel*>(w))
        visit(QStringLiteral("text"), label->text());
    if (auto* group = qobject_cast<const QGroupBox*>(w))
        visit(QStringLiteral("title"), group->title());
    if (auto* edit = qobject_cast<const QLineEdit*>(w))
        visit(QStringLiteral("placeholderText"), edit->placeholderText());
    if (auto* combo = qobject_cast<const QComboBox*>(w)) {
        for (int i = 0; i < combo->count(); ++i)
            visit(QStringLiteral("item %1").arg(i), combo->itemText(i));
    }
    for (const QAction* action : w->actions()) {
        if (action->isVisible())
            visit(QStringLiteral("action"), action->text());
    }
    if (auto* bar = qobject_cast<const QTabBar*>(w)) {
        for (int i = 0; i < bar->count(); ++i) {
            visit(QStringLiteral("tab %1 text").arg(i), bar->tabText(i));
            visit(QStringLiteral("tab %1 toolTip").arg(i), bar->tabToolTip(i));
        }
    }
    if (auto* view = qobject_cast<const QAbstractItemView*>(w); view && view->model()) {
        const QAbstractItemModel* model = view->model();
        for (int column = 0; column < model->columnCount(); ++column)
            visit(QStringLiteral("header %1").arg(column),
                  model->headerData(column, Qt::Horizontal).toString());
    }
}

} // namespace

class tst_MainWindowLanguage : public QObject
{
    Q_OBJECT

    WindowFixture f;
    QTemporaryDir languages;

    // A widget of the window's form, by its object name.
    template<typename T = QWidget>
    [[nodiscard]] T* ui(const char* name) const
    {
        return f.window->findChild<T*>(QLatin1String(name));
    }
    [[nodiscard]] SessionListPage* sessionPage() const
    {
        return f.window->findChild<SessionListPage*>();
    }
    [[nodiscard]] PlotterMoved* monitorGraph() const
    {
        return f.window->findChild<DatabaseMonitorPage*>()->activityGraph();
    }
    [[nodiscard]] SessionListModel* sessions() const { return sessionPage()->model(); }

    // The shipped English file beside the fixtures, so that a switch starts where a user starts.
    [[nodiscard]] bool buildWithFixtures()
    {
        const QString shipped
            = QCoreApplication::applicationDirPath() + QStringLiteral("/languages/english.lng");
        const QString fixtures = QStringLiteral(TESSIVO_TEST_DATA_DIR "/languages/switch/");
        for (const auto& [from, to] :
             {std::pair {shipped, QStringLiteral("english.lng")},
              std::pair {fixtures + QStringLiteral("pseudo.lng"), QStringLiteral("pseudo.lng")},
              std::pair {fixtures + QStringLiteral("partial.lng"),
                         QStringLiteral("partial.lng")}}) {
            const QString target = languages.filePath(to);
            QFile::remove(target);
            if (!QFile::copy(from, target))
                return false;
        }
        f.languagesDirectory = languages.path();
        return f.build() && f.le->listLanguages().size() == 3;
    }

    void switchTo(const QString& language) { f.le->changeLanguage(language); }

    // The session-list row of the session with this id.
    [[nodiscard]] int sessionRow(unsigned long id) const
    {
        for (int row = 0; row < sessions()->rowCount(); ++row) {
            if (sessions()->index(row, 0).data().toString().toULong() == id)
                return row;
        }
        return -1;
    }

    // Every cell shown by the tables whose rows the switch must not touch.
    [[nodiscard]] QStringList tableCells() const
    {
        QStringList cells;
        for (const QTableView* view :
             {f.window->flow()->table(), ui<QTableView>("tableTopQueries"),
              ui<QTableView>("tableTopQueriesDb"), ui<QTableView>("tableTopTablesDb"),
              ui<QTableView>("tableTopDbDb"), ui<QTableView>("tableProcessesDb"),
              ui<QTableView>("tableTopCmdDb")})
            cells << cellsOf(view->model());
        return cells;
    }
    [[nodiscard]] static QStringList cellsOf(const QAbstractItemModel* model)
    {
        QStringList cells;
        for (int row = 0; row < model->rowCount(); ++row) {
            for (int column = 0; column < model->columnCount(); ++column)
                cells << model->index(row, column).data().toString();
        }
        return cells;
    }

    [[nodiscard]] static QList<double> samples(const GraphStatistics* card)
    {
        QList<double> values;
        for (const GraphStatistics::Sample& sample : card->history())
            values << sample.value;
        return values;
    }

private slots:
    void initTestCase() { QVERIFY(languages.isValid()); }

    void init()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^(?!This plugin does not)")));
    }

    void cleanup() { f.reset(); }

    // With the shipped English file, nothing anywhere in the window (every fixed page, an editor
    // tab and an index-analyser tab open) shows the missing-key text.
    void englishWindowHasNoMissingText()
    {
        QVERIFY(f.build());
        f.window->onClickStartBtn();
        f.capture->open(QStringLiteral("a"));
        f.capture->query(QStringLiteral("a"));
        sessionPage()->openTabSession();
        f.window->addSqlTab(QStringLiteral("SELECT 1"));
        ui<QToolButton>("btnIndexAnalyzer")->click();
        ui<QToolButton>("btnArhive")->click();
        QVERIFY(f.window->archive()->panel());
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        TabWidget* tabs = ui<TabWidget>("tabWidget");
        QVERIFY(tabs->count() >= 9);
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->isTabEnabled(i) && tabs->isTabVisible(i))
                tabs->setCurrentIndex(i);
        }

        QStringList missing;
        const auto check
            = [&missing](const QObject* where, const QString& what, const QString& text) {
                  if (text.contains(kNoTranslate))
                      missing << describe(where) + QLatin1Char(' ') + what;
              };
        QList<QWidget*> widgets = f.window->findChildren<QWidget*>();
        widgets << f.window.get();
        for (const QWidget* w : std::as_const(widgets))
            visitShownTexts(
                w, [&](const QString& what, const QString& text) { check(w, what, text); });
        QCOMPARE(missing, QStringList());

        // Texts that the window always gives are not empty either.
        QStringList empty;
        for (QToolButton* button :
             {ui<QToolButton>("profilesBtn"), ui<QToolButton>("startBtn"),
              ui<QToolButton>("btnSql"), ui<QToolButton>("btnDatabaseMonitor"),
              ui<QToolButton>("btnIndexAnalyzer"), ui<QToolButton>("btnArhive"),
              ui<QToolButton>("settingsBtn"), ui<QToolButton>("helpBtn")}) {
            if (button->text().isEmpty() || button->toolTip().isEmpty()
                || button->accessibleName().isEmpty())
                empty << button->objectName();
        }
        for (const char* name : {"btnClearFlow", "btnFreezeFlow", "btnFlowOrder", "btnExplay",
                                 "btnExecute", "btnExport", "btnFilter", "clearSessionsBtn",
                                 "saveBtn", "btnCompareSessions", "openTabSBtn"}) {
            auto* button = f.window->findChild<QAbstractButton*>(QLatin1String(name));
            if (!button || button->text().isEmpty())
                empty << QLatin1String(name);
        }
        for (const char* name : {"btnClosePreview", "btnCopy"}) {
            auto* button = f.window->findChild<QAbstractButton*>(QLatin1String(name));
            if (!button || button->toolTip().isEmpty())
                empty << QLatin1String(name);
        }
        for (QGroupBox* group :
             {ui<QGroupBox>("lbl1"), ui<QGroupBox>("lbl5"), ui<QGroupBox>("lbProfStat"),
              ui<QGroupBox>("groupTop"), ui<QGroupBox>("groupTopDb")}) {
            if (group->title().isEmpty())
                empty << group->objectName();
        }
        for (QLabel* label :
             {ui<QLabel>("lbHeadUptime"), ui<QLabel>("lbHeadAvg"), ui<QLabel>("lbDbHeadUser"),
              ui<QLabel>("lbQueriesSent"), ui<QLabel>("lbRowReceived"),
              ui<QLabel>("lbDataReceived"), ui<QLabel>("lbSessions"), ui<QLabel>("lbErCon"),
              ui<QLabel>("lbErQueries"),
              f.window->findChild<QLabel*>(QStringLiteral("lbCodeTitle")),
              ui<QLabel>("lbProfState"), ui<QLabel>("lbState")}) {
            if (label->text().isEmpty())
                empty << label->objectName();
        }
        for (QWidget* page :
             {ui("statisticsTab"), ui("tab_10"), ui("sessionsTab"), ui("databaseMonitorTab")}) {
            const int index = tabs->indexOf(page);
            if (tabs->tabText(index).isEmpty() || tabs->tabToolTip(index).isEmpty())
                empty << QStringLiteral("tab ") + page->objectName();
        }
        for (QTabWidget* inner : {static_cast<QTabWidget*>(ui<QTabWidget>("tabsTop")),
                                  static_cast<QTabWidget*>(ui<QTabWidget>("tabsStat")),
                                  static_cast<QTabWidget*>(ui<QTabWidget>("tabsDatabaseStat")),
                                  static_cast<QTabWidget*>(ui<QTabWidget>("tabsTopDb"))}) {
            for (int i = 0; i < inner->count(); ++i) {
                if (inner->tabText(i).isEmpty())
                    empty << QStringLiteral("%1 tab %2").arg(inner->objectName()).arg(i);
            }
        }
        // Every header the window names; the session list's state column and the flow's
        // status column are meant to be empty.
        const QList<std::pair<QAbstractItemModel*, QList<int>>> headers = {
            {ui<QTableView>("tableTopQueries")->model(), QList<int> {0, 1, 2, 4}},
            {ui<QTableView>("tableTopQueriesDb")->model(), QList<int> {0, 1, 2, 4}},
            {ui<QTableView>("tableTopTablesDb")->model(), QList<int> {0, 1, 2}},
            {ui<QTableView>("tableTopDbDb")->model(), QList<int> {0, 1, 2}},
            {ui<QTableView>("tableProcessesDb")->model(), QList<int> {0, 1, 2, 3, 4, 5, 6}},
            {ui<QTableView>("tableTopCmdDb")->model(), QList<int> {0, 1, 2, 3, 4}},
            {static_cast<QAbstractItemModel*>(sessions()), QList<int> {0, 2, 3, 4, 5, 6, 7, 8, 9}},
            {static_cast<QAbstractItemModel*>(f.window->flow()->model()),
             QList<int> {0, 1, 3, 4, 5, 6}},
        };
        for (const auto& [model, columns] : headers) {
            for (int column : columns) {
                if (model->headerData(column, Qt::Horizontal).toString().isEmpty())
                    empty << QStringLiteral("%1 header %2").arg(describe(model)).arg(column);
            }
        }
        QCOMPARE(empty, QStringList());
        QCOMPARE(sessions()->headerData(1, Qt::Horizontal).toString(), QString());
        QCOMPARE(
            f.window->flow()->model()->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(),
            QString());
    }

    // Regression: the editor's tool buttons showed their object names ("btnUndo", "btnFind",
    // ...) as texts. No text a user can see anywhere (every page, tool tab, result view and
    // dialog, under the shipped language file) is the object name of a widget.
    void noVisibleTextIsAnObjectName()
    {
        QVERIFY(f.build());
        f.window->onClickStartBtn();
        f.capture->open(QStringLiteral("a"));
        f.capture->query(QStringLiteral("a"));
        sessionPage()->openTabSession();
        f.window->addSqlTab(QStringLiteral("SELECT 1"));
        ui<QToolButton>("btnIndexAnalyzer")->click();
        ui<QToolButton>("btnArhive")->click();
        ui<QToolButton>("btnDatabaseMonitor")->click();
        // A PostgreSQL editor tab shows widgets a MySQL one hides, and the reverse.
        Profile* profile = f.settings->current();
        QVERIFY(profile);
        const Profile mysql = *profile;
        profile->dbType = Engine::PostgreSQL;
        f.window->addSqlTab(QStringLiteral("SELECT 1"));
        *profile = mysql;
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        TabWidget* tabs = ui<TabWidget>("tabWidget");
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->isTabEnabled(i) && tabs->isTabVisible(i))
                tabs->setCurrentIndex(i);
        }

        // The dialogs, built as the program builds them, never shown; the result views an
        // editor tab fills once its server answers.
        languageEngine* le = f.le.get();
        const AppServices services = f.windowServices();
        const auto about = [le](const char* key) {
            return languageEngine::text(le->aboutTexts, QLatin1String(key));
        };
        std::vector<std::unique_ptr<QWidget>> roots;
        roots.push_back(std::make_unique<AboutDialog>(le, about("about_title"),
                                                      about("version_str"), about("license_str"),
                                                      about("disclaimer_str")));
        roots.push_back(std::make_unique<SettingsDialog>(le, f.settings.get()));
        roots.push_back(std::make_unique<ProfilesDialog>(le, f.settings.get()));
        roots.push_back(std::make_unique<InterPassDialog>(
            le->profiles(QStringLiteral("interact_pass_enter_title"))));
        roots.push_back(std::make_unique<ExportDialog>(
            le, nullptr, QList<QString> {QStringLiteral("#")}, QList<QString> {"Number"},
            ExportDialog::RowSource(), QStringLiteral("/tmp/flow.csv"), QStringLiteral("Flow")));
        roots.push_back(std::make_unique<ExportDialog>(
            le, nullptr, QList<QString> {QStringLiteral("id")}, ExportDialog::RowSource(),
            QStringLiteral("/tmp/r.xml"), ExportFormatMaker()));
        roots.push_back(std::make_unique<FilterDialog>(le, 0, QString()));
        roots.push_back(std::make_unique<DataViewerWidget>(le, services.clipboard,
                                                           QStringLiteral("value"), nullptr));
        roots.push_back(std::make_unique<CommentDialog>(
            languageEngine::text(le->archiveTexts, QStringLiteral("comment_btn")),
            QStringLiteral("a comment")));
        SessionData* session = f.mngr->sessionById(1);
        QVERIFY(session);
        roots.push_back(std::make_unique<TwinWidget>(
            services, session, le->session(QStringLiteral("title_str")),
            le->session(QStringLiteral("sql_col")), le->session(QStringLiteral("replays_col")),
            le->session(QStringLiteral("rows_col"))));
        roots.push_back(std::make_unique<CompareWidget>(
            services,
            QList<SessionQueries> {{QStringLiteral("0000001"), {QStringLiteral("SELECT 1")}},
                                   {QStringLiteral("0000002"), {QStringLiteral("SELECT 2")}}},
            languageEngine::text(le->compareTexts, QStringLiteral("title_str"))));
        auto find = std::make_unique<FindDialog>(le->sql(QStringLiteral("find_btn")), nullptr);
        find->setWindowTitle(le->sql(QStringLiteral("find_title")));
        roots.push_back(std::move(find));
        const auto result = [](const QStringList& names, const QList<QVariant>& row) {
            SqlResultData data;
            for (const QString& name : names)
                data.record.append(QSqlField(name, QMetaType::fromType<QString>()));
            data.rows = {row};
            data.isSelect = true;
            data.ok = true;
            return data;
        };
        roots.push_back(
            std::make_unique<ResponseWidget>(result({QStringLiteral("id")}, {QVariant(1)}),
                                             services, 1.5, QStringLiteral("Result #1")));
        roots.push_back(std::make_unique<ResponseWidget>(
            result({QStringLiteral("Status"), QStringLiteral("Duration")},
                   {QVariant(QStringLiteral("starting")), QVariant(0.5)}),
            services, 0, QStringLiteral("Profile #1"), nullptr, true));
        roots.push_back(std::make_unique<ResponseExplainWidget>(
            result({QStringLiteral("id"), QStringLiteral("select_type"), QStringLiteral("table"),
                    QStringLiteral("type"), QStringLiteral("rows"), QStringLiteral("Extra")},
                   {QVariant(1), QVariant(QStringLiteral("SIMPLE")), QVariant(QStringLiteral("t")),
                    QVariant(QStringLiteral("ALL")), QVariant(200), QVariant(QString())}),
            services, nullptr));

        QList<QWidget*> widgets = f.window->findChildren<QWidget*>();
        widgets << f.window.get();
        for (const auto& root : roots) {
            widgets << root.get();
            widgets << root->findChildren<QWidget*>();
        }
        // A text is a leaked name when it is the object name of the widget showing it, or of any
        // widget whose name is an identifier (btnUndo, labelLog, tab_10): a plain word such as
        // "table" or "version" names a widget and is also a text a view may rightly show (the
        // "table" column of an EXPLAIN).
        static const QRegularExpression identifier(QStringLiteral("[a-z][A-Z]|_|[0-9]"));
        QSet<QString> names;
        for (const QWidget* w : std::as_const(widgets)) {
            if (w->objectName().contains(identifier))
                names.insert(w->objectName());
        }

        QStringList shown;
        const auto check = [&](const QObject* where, const QString& what, QString text) {
            text.remove(QLatin1Char('&'));
            text = text.trimmed();
            if (!text.isEmpty() && (names.contains(text) || text == where->objectName()))
                shown << describe(where) + QLatin1Char(' ') + what + QLatin1String(": ") + text;
        };
        for (const QWidget* w : std::as_const(widgets))
            visitShownTexts(
                w, [&](const QString& what, const QString& text) { check(w, what, text); });
        QCOMPARE(shown, QStringList());
    }

    void switchWhileCapturingKeepsValues_data()
    {
        QTest::addColumn<QString>("via");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("stopText");
        QTest::addColumn<QString>("runningText");
        QTest::addColumn<QString>("performedText");
        QTest::addColumn<QString>("savedYesText");
        QTest::addColumn<QString>("savedNoText");
        QTest::addColumn<QString>("elapsedHeader");
        QTest::addColumn<QString>("flowQueryHeader");

        QTest::newRow("english to pseudo")
            << QString() << QStringLiteral("pseudo") << QStringLiteral("‹Stop›")
            << QStringLiteral("‹Running›") << QStringLiteral("‹In progress›")
            << QStringLiteral("‹Yes›") << QStringLiteral("‹No›") << QStringLiteral("‹Duration›")
            << QStringLiteral("‹Query›");
        QTest::newRow("english to partial")
            << QString() << QStringLiteral("partial") << kNoTranslate << QStringLiteral("Läuft")
            << QStringLiteral("Läuft noch") << QStringLiteral("Ja") << QStringLiteral("Nein")
            << QStringLiteral("Dauer") << kNoTranslate;
        QTest::newRow("pseudo back to english")
            << QStringLiteral("pseudo") << QStringLiteral("english") << QStringLiteral("Stop")
            << QStringLiteral("Running") << QStringLiteral("In progress") << QStringLiteral("Yes")
            << QStringLiteral("No") << QStringLiteral("Duration") << QStringLiteral("Query");
        QTest::newRow("partial to pseudo")
            << QStringLiteral("partial") << QStringLiteral("pseudo") << QStringLiteral("‹Stop›")
            << QStringLiteral("‹Running›") << QStringLiteral("‹In progress›")
            << QStringLiteral("‹Yes›") << QStringLiteral("‹No›") << QStringLiteral("‹Duration›")
            << QStringLiteral("‹Query›");
    }
    // Labels, headers and state texts follow the language; what statistics and sessions filled
    // in stays as it was.
    void switchWhileCapturingKeepsValues()
    {
        QFETCH(QString, via);
        QFETCH(QString, language);
        QFETCH(QString, stopText);
        QFETCH(QString, runningText);
        QFETCH(QString, performedText);
        QFETCH(QString, savedYesText);
        QFETCH(QString, savedNoText);
        QFETCH(QString, elapsedHeader);
        QFETCH(QString, flowQueryHeader);

        QVERIFY(buildWithFixtures());
        f.window->onClickStartBtn();
        QVERIFY(ui<QToolButton>("startBtn")->isChecked());

        f.capture->open(QStringLiteral("done"));
        f.capture->query(QStringLiteral("done"));
        f.capture->bye(QStringLiteral("done"), QTime(0, 0, 42));
        f.capture->open(QStringLiteral("live"));
        f.capture->batch(QStringLiteral("live"), {CapturedStatement {}, CapturedStatement {}});
        QTRY_COMPARE(f.window->flow()->table()->model()->rowCount(), 3);
        MonitorSnapshot statistics;
        statistics.available = true;
        statistics.version = QStringLiteral("10.11.6-MariaDB");
        // Two days, 03:04:05.
        statistics.body = MysqlMonitorBody {2 * 86400 + 3 * 3600 + 4 * 60 + 5,
                                            {12.5, 1, 2, 3, 4, 5},
                                            {12.5, 3, 1.5, 2.5},
                                            {},
                                            {},
                                            {}};
        f.window->monitorStatisticsUpdate(statistics);
        // Right after a tick of the profiler cards, so that none comes during the switch.
        const qsizetype ticks = samples(ui<GraphStatistics>("graphProfConnect")).size();
        QTRY_VERIFY(samples(ui<GraphStatistics>("graphProfConnect")).size() > ticks);

        const int doneRow = sessionRow(1);
        const int liveRow = sessionRow(2);
        QVERIFY(doneRow >= 0 && liveRow >= 0);
        const QString doneElapsed = sessions()->index(doneRow, 6).data().toString();
        QVERIFY(!doneElapsed.isEmpty());
        QVERIFY(doneElapsed != f.le->sessions(QStringLiteral("sess_performed_str")));
        // The finished session is saved, marked the way the archive marks it.
        sessionPage()->setSessionSaved(1, true);
        QList<QLabel*> valueLabels
            = {ui<QLabel>("statUptime"), ui<QLabel>("statAvg"),    ui<QLabel>("lbDbVersion"),
               ui<QLabel>("sessions"),   ui<QLabel>("queries"),    ui<QLabel>("rows"),
               ui<QLabel>("receivedKb"), ui<QLabel>("erCon"),      ui<QLabel>("erQueries"),
               ui<QLabel>("lbDbUser"),   ui<QLabel>("lbProfHost"), ui<QLabel>("lbProfPort")};
        QStringList values;
        for (const QLabel* label : std::as_const(valueLabels))
            values << label->text();
        QCOMPARE(ui<QLabel>("statAvg")->text(), QLocale::system().toString(12.5, 'f', 1));
        const QStringList cells = tableCells();
        QVERIFY(cellsOf(ui<QTableView>("tableTopQueries")->model()).size() > 0);
        const QList<GraphStatistics*> cards
            = {ui<GraphStatistics>("graphDbConnect"),   ui<GraphStatistics>("graphDbQueries"),
               ui<GraphStatistics>("graphDbUpload"),    ui<GraphStatistics>("graphDbDownload"),
               ui<GraphStatistics>("graphProfConnect"), ui<GraphStatistics>("graphProfQueries"),
               ui<GraphStatistics>("graphProfUpload"),  ui<GraphStatistics>("graphProfDownload")};
        QList<QList<double>> cardSamples;
        for (const GraphStatistics* card : cards)
            cardSamples << samples(card);
        QCOMPARE(samples(ui<GraphStatistics>("graphDbQueries")), QList<double> {12.5});
        const qsizetype activity = monitorGraph()->history().size();
        QCOMPARE(activity, 1);

        if (!via.isEmpty())
            switchTo(via);
        switchTo(language);

        QCOMPARE(ui<QToolButton>("startBtn")->text(), stopText);
        QCOMPARE(ui<QToolButton>("startBtn")->toolTip(), stopText);
        QCOMPARE(ui<QToolButton>("startBtn")->accessibleName(), stopText);
        QCOMPARE(ui<QLabel>("lbProfState")->text(), runningText);

        QStringList valuesAfter;
        for (const QLabel* label : std::as_const(valueLabels))
            valuesAfter << label->text();
        QCOMPARE(valuesAfter, values);
        QCOMPARE(tableCells(), cells);
        for (qsizetype i = 0; i < cards.size(); ++i)
            QCOMPARE(samples(cards.at(i)), cardSamples.at(i));
        QCOMPARE(monitorGraph()->history().size(), activity);

        QCOMPARE(sessions()->rowCount(), 2);
        QCOMPARE(sessions()->index(doneRow, 6).data().toString(), doneElapsed);
        QCOMPARE(sessions()->index(liveRow, 6).data().toString(), performedText);
        QCOMPARE(sessions()->index(doneRow, 9).data().toString(), savedYesText);
        QCOMPARE(sessions()->index(liveRow, 9).data().toString(), savedNoText);
        QCOMPARE(sessions()->headerData(6, Qt::Horizontal).toString(), elapsedHeader);
        QCOMPARE(
            f.window->flow()->model()->headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(),
            flowQueryHeader);

        // Later statements still reach the row of the running session in the new language.
        f.capture->query(QStringLiteral("live"));
        QTRY_COMPARE(f.window->flow()->table()->model()->rowCount(), 4);
        QCOMPARE(sessions()->index(liveRow, 5).data().toString(), QStringLiteral("3"));
        QCOMPARE(sessions()->index(liveRow, 6).data().toString(), performedText);
    }

    void switchBeforeStatisticsReplacesPlaceholders_data()
    {
        QTest::addColumn<QString>("via");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("noData");
        QTest::addColumn<QString>("noStatus");
        QTest::addColumn<QString>("startText");
        QTest::addColumn<QString>("stoppedText");

        QTest::newRow("pseudo") << QString() << QStringLiteral("pseudo") << QStringLiteral("‹None›")
                                << QStringLiteral("‹Server statistics are not available›")
                                << QStringLiteral("‹Start›") << QStringLiteral("‹Stopped›");
        QTest::newRow("partial") << QString() << QStringLiteral("partial")
                                 << QStringLiteral("Keine")
                                 << QStringLiteral("Serverstatistik nicht verfügbar")
                                 << kNoTranslate << QStringLiteral("Angehalten");
        QTest::newRow("partial back to english")
            << QStringLiteral("partial") << QStringLiteral("english") << QStringLiteral("None")
            << QStringLiteral("Server statistics are not available") << QStringLiteral("Start")
            << QStringLiteral("Stopped");
    }
    void switchBeforeStatisticsReplacesPlaceholders()
    {
        QFETCH(QString, via);
        QFETCH(QString, language);
        QFETCH(QString, noData);
        QFETCH(QString, noStatus);
        QFETCH(QString, startText);
        QFETCH(QString, stoppedText);

        QVERIFY(buildWithFixtures());
        if (!via.isEmpty())
            switchTo(via);
        switchTo(language);

        QCOMPARE(ui<QLabel>("statUptime")->text(), noData);
        QCOMPARE(ui<QLabel>("statAvg")->text(), noData);
        QCOMPARE(monitorGraph()->caption(), noStatus);
        QCOMPARE(ui<QToolButton>("startBtn")->text(), startText);
        QCOMPARE(ui<QLabel>("lbProfState")->text(), stoppedText);
        QCOMPARE(ui<QLabel>("lbState")->text(), stoppedText);
    }

    void missingToolbarGroup_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("toolTip");

        for (const char* name :
             {"profilesBtn", "startBtn", "btnSql", "btnArhive", "settingsBtn", "helpBtn"})
            QTest::newRow(name) << QString::fromLatin1(name) << kNoTranslate << kNoTranslate;
        // Its text is Qt's translation, which the partial file does not give: the English source.
        QTest::newRow("btnIndexAnalyzer")
            << QStringLiteral("btnIndexAnalyzer") << QStringLiteral("Index Analyzer")
            << QStringLiteral("Index Analyzer");
        // Its text comes from the statistics group, which the partial file has.
        QTest::newRow("btnDatabaseMonitor")
            << QStringLiteral("btnDatabaseMonitor") << QStringLiteral("Datenbankmonitor")
            << QStringLiteral("Datenbankmonitor");
    }
    void missingToolbarGroup()
    {
        QFETCH(QString, button);
        QFETCH(QString, text);
        QFETCH(QString, toolTip);

        QVERIFY(buildWithFixtures());
        switchTo(QStringLiteral("partial"));
        auto* widget = f.window->findChild<QAbstractButton*>(button);
        QVERIFY(widget);
        QCOMPARE(widget->text(), text);
        QCOMPARE(widget->toolTip(), toolTip);
        QCOMPARE(widget->accessibleName(), text);
    }

    void toolTabsAfterSwitch_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("indexTitle");
        QTest::addColumn<QString>("indexToolTip");
        QTest::addColumn<QString>("sessionToolTip");

        QTest::newRow("pseudo") << QStringLiteral("pseudo") << QStringLiteral("‹Indexes›")
                                << QStringLiteral("‹Index Analyzer›")
                                << QStringLiteral("‹Captured session›");
        QTest::newRow("partial") << QStringLiteral("partial") << QStringLiteral("Indizes")
                                 << QStringLiteral("Index Analyzer") << kNoTranslate;
    }
    // An index-analyser tab is renamed; editor and session tabs keep their titles and get their
    // tooltips again.
    void toolTabsAfterSwitch()
    {
        QFETCH(QString, language);
        QFETCH(QString, indexTitle);
        QFETCH(QString, indexToolTip);
        QFETCH(QString, sessionToolTip);

        QVERIFY(buildWithFixtures());
        f.window->onClickStartBtn();
        f.capture->open(QStringLiteral("a"));
        sessionPage()->openTabSession();
        TabWidget* tabs = ui<TabWidget>("tabWidget");
        const int sessionIndex = tabs->currentIndex();
        QVERIFY(qobject_cast<SessionWidget*>(tabs->widget(sessionIndex)));
        const QString sessionTitle = tabs->tabText(sessionIndex);
        f.window->addSqlTab(QStringLiteral("SELECT 42"));
        const int editorIndex = tabs->currentIndex();
        auto* editor = qobject_cast<SqlWidget*>(tabs->widget(editorIndex));
        QVERIFY(editor);
        const QString editorTitle = tabs->tabText(editorIndex);
        ui<QToolButton>("btnIndexAnalyzer")->click();
        const int indexIndex = tabs->currentIndex();
        QVERIFY(indexIndex != editorIndex);
        // Something else wrote the tooltip since: the switch gives the editor's own back.
        tabs->setTabToolTip(editorIndex, QStringLiteral("stale"));

        switchTo(language);

        QCOMPARE(tabs->tabText(editorIndex), editorTitle);
        QCOMPARE(tabs->tabToolTip(editorIndex), editor->tabToolTip());
        QVERIFY(!editor->tabToolTip().isEmpty());
        QCOMPARE(tabs->tabText(indexIndex), indexTitle);
        QCOMPARE(tabs->tabToolTip(indexIndex), indexToolTip);
        QCOMPARE(tabs->tabText(sessionIndex), sessionTitle);
        QCOMPARE(tabs->tabToolTip(sessionIndex), sessionToolTip);
    }

    void archivePanel_data()
    {
        QTest::addColumn<bool>("open");
        QTest::newRow("closed panel is not created") << false;
        QTest::newRow("open panel is renamed") << true;
    }
    void archivePanel()
    {
        QFETCH(bool, open);

        QVERIFY(buildWithFixtures());
        TabWidget* tabs = ui<TabWidget>("tabWidget");
        if (open) {
            ui<QToolButton>("btnArhive")->click();
            QVERIFY(f.window->archive()->panel());
        }
        const int before = tabs->count();

        switchTo(QStringLiteral("pseudo"));

        QCOMPARE(tabs->count(), before);
        QCOMPARE(f.window->findChildren<ArchiveWidget*>().size(), open ? 1 : 0);
        if (open) {
            const int index = tabs->indexOf(f.window->archive()->panel());
            QCOMPARE(tabs->tabText(index), QStringLiteral("‹Archive›"));
            QCOMPARE(tabs->tabToolTip(index), QStringLiteral("‹Saved sessions›"));
        }
    }
};

QTEST_MAIN(tst_MainWindowLanguage)
#include "tst_mainwindowlanguage.moc"
