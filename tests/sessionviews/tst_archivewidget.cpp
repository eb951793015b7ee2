// The saved-sessions panel on real archive files: its rows, their order, the buttons that follow
// the selection, the comment dialog and the comparison it launches.
#include "look/indicatorstyle.h"
#include "look/statementtext.h"
#include "look/styleengine.h"
#include "services/appservices.h"
#include "sessionviews/archivewidget.h"
#include "sessionviews/comparewidget.h"
#include "settings/languageengine.h"
#include "support/archivefixture.h"
#include "support/modaldriver.h"

#include "sessionviews/commentdialog.h"

#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QStyleFactory>
#include <QStyleOptionHeader>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <memory>
#include <optional>

using namespace archivetest;

namespace {

// The panel as the archive's controller drives it: the archive's rows handed in once it is built
// (none when the archive cannot be read), and "Compare" answered with the statements read back.
class Panel : public ArchiveWidget
{
public:
    Panel(const AppServices& services, const QSqlDatabase& archive) : ArchiveWidget(services)
    {
        QSqlDatabase db = archive;
        QList<ArchivedSessionRow> rows;
        QString error;
        if (!db.isOpen() || !readArchivedSessions(db, &rows, &error))
            rows.clear();
        setRows(rows);
        connect(this, &ArchiveWidget::clickCompare, this, [this, db](const QStringList& ids) {
            QSqlDatabase reader = db;
            QList<QStringList> texts;
            for (const QString& id : ids) {
                QStringList statements;
                QString failure;
                if (!readArchivedStatementTexts(reader, id, &statements, &failure))
                    return;
                texts << statements;
            }
            showComparison(ids, texts);
        });
    }
};

} // namespace

class tst_ArchiveWidget : public QObject
{
    Q_OBJECT

    std::unique_ptr<languageEngine> le;
    std::unique_ptr<StyleEngine> se;
    AppServices services;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<Connection> archive;
    QString path;

    // A widget of the panel's form, by its object name.
    template<typename T>
    static T* ui(ArchiveWidget& w, const char* name)
    {
        return w.findChild<T*>(QLatin1String(name));
    }
    static QTableWidget* table(ArchiveWidget& w) { return ui<QTableWidget>(w, "tableSaved"); }
    static QString cell(ArchiveWidget& w, int row, int column)
    {
        return table(w)->item(row, column)->text();
    }
    static QStringList column(ArchiveWidget& w, int c)
    {
        QStringList texts;
        for (int r = 0; r < table(w)->rowCount(); ++r)
            texts << cell(w, r, c);
        return texts;
    }
    QString text(const char* key) const
    {
        return languageEngine::text(le->archiveTexts, QLatin1String(key));
    }
    void save(const QString& id, const QStringList& texts, Engine engine = Engine::MariaDB,
              const QString& comment = QString(), const QString& receivedKb = "1.500")
    {
        auto data = sessionOf(texts, engine);
        QString error;
        QVERIFY2(saveArchivedSession(archive->db, *data, archiveSessionRow(id, receivedKb, comment),
                                     &error),
                 qPrintable(error));
    }
    // Selects the rows whose ids are given, in that order.
    static void selectIds(ArchiveWidget& w, const QStringList& ids)
    {
        QTableWidget* t = table(w);
        t->clearSelection();
        for (const QString& id : ids) {
            for (int r = 0; r < t->rowCount(); ++r) {
                if (t->item(r, 0)->text() == id)
                    t->selectionModel()->select(t->model()->index(r, 0),
                                                QItemSelectionModel::Select
                                                    | QItemSelectionModel::Rows);
            }
        }
    }

private slots:
    void initTestCase()
    {
        le = std::make_unique<languageEngine>(nullptr);
        QVERIFY(le->loadLanguage(QStringLiteral("english")));
        se = std::make_unique<StyleEngine>();
        services.le = le.get();
        services.se = se.get();
    }

    void init()
    {
        failOnUnexpectedWarnings();
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        path = dir->filePath(QStringLiteral("savedSessions"));
        archive = std::make_unique<Connection>();
        QString error;
        QVERIFY(openSessionArchive(archive->db, path, &error));
        QCOMPARE(error, QString());
    }

    void cleanup()
    {
        archive.reset();
        dir.reset();
    }

    void emptyArchive()
    {
        Panel w(services, archive->db);
        QCOMPARE(table(w)->rowCount(), 0);
        QCOMPARE(table(w)->columnCount(), 10);
        for (QPushButton* b :
             {ui<QPushButton>(w, "openTabSavBtn"), ui<QPushButton>(w, "deleteBtn"),
              ui<QPushButton>(w, "btnCompareSaved"), ui<QPushButton>(w, "commentBtn"),
              ui<QPushButton>(w, "clearSavedBtn")})
            QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
        QCOMPARE(ui<QPushButton>(w, "openTabSavBtn")->text(), text("open_tab_btn"));
        QCOMPARE(ui<QPushButton>(w, "clearSavedBtn")->text(), text("clear_all_btn"));
        QCOMPARE(table(w)->horizontalHeaderItem(0)->text(), text("id_col"));
        QCOMPARE(table(w)->horizontalHeaderItem(1)->text(), QString());
        QCOMPARE(table(w)->horizontalHeaderItem(9)->text(), text("comment_col"));
        for (const char* key :
             {"archive_title", "clear_all_btn", "delete_btn", "comment_btn", "compare_btn",
              "open_tab_btn", "id_col", "datetime_col", "db_col", "user_col", "queries_col",
              "elapsed_col", "rows_col", "recieved_col", "comment_col"})
            QVERIFY2(text(key) != QLatin1String("no_translate"), key);
        QCOMPARE(table(w)->horizontalHeader()->sectionResizeMode(9), QHeaderView::Stretch);
        QCOMPARE(table(w)->horizontalHeader()->sectionSize(1), 22);
    }

    // Writes `count` bare archive rows; ids run 1..count, the last ones eight digits long.
    void saveMany(int count)
    {
        QVERIFY(archive->db.transaction());
        QSqlQuery insert(archive->db);
        QVERIFY(insert.prepare(QStringLiteral(
            "INSERT INTO sessions (id,datetime,db,user,queries,elapsed,rows,receivedKb,comment,"
            "error) VALUES (?,?,?,?,?,?,?,?,?,?)")));
        for (int s = 1; s <= count; ++s) {
            insert.addBindValue(s > count - 3 ? QString::number(10000000 + s)
                                              : QStringLiteral("%1").arg(s, 7, 10, QChar(u'0')));
            insert.addBindValue(QStringLiteral("01.02.24 10:00"));
            insert.addBindValue(QStringLiteral("shop"));
            insert.addBindValue(QStringLiteral("app"));
            insert.addBindValue(QString::number(s % 500));
            insert.addBindValue(QStringLiteral("00:00:01.250"));
            insert.addBindValue(QString::number(s % 97));
            insert.addBindValue(QStringLiteral("2"));
            insert.addBindValue(QString());
            insert.addBindValue(QStringLiteral("yes"));
            QVERIFY2(insert.exec(), qPrintable(insert.lastError().text()));
        }
        insert.finish();
        QVERIFY(archive->db.commit());
    }

    // A large archive goes into the panel over passes of the event loop and ends as a fill in one
    // go would leave it: every row, sorted by descending id, the first current, the buttons on.
    // Reaching the rows while they come in (`early`) puts the rest in at once.
    void largeArchiveFillsInSlices_data()
    {
        QTest::addColumn<bool>("early");
        QTest::newRow("left to the loop") << false;
        QTest::newRow("rows reached early") << true;
    }

    void largeArchiveFillsInSlices()
    {
        QFETCH(bool, early);
        constexpr int count = 4000;
        saveMany(count);
        if (QTest::currentTestFailed())
            return;
        Panel w(services, archive->db);
        QSignalSpy filled(&w, &ArchiveWidget::filled);
        QVERIFY(w.isFilling());
        QVERIFY(ui<QTableWidget>(w, "tableSaved")->rowCount() < count);
        QVERIFY(!ui<QPushButton>(w, "openTabSavBtn")->isEnabled());
        if (early) {
            QVERIFY(w.rowOfId(QStringLiteral("0000001")) >= 0);
            QCOMPARE(table(w)->rowCount(), count);
            QVERIFY(!w.isFilling());
        }
        // Idle: no row waits and the slice timer is off, so nothing can put in rows or announce
        // the fill again; what is already due runs first.
        QTRY_VERIFY(!w.isFilling());
        QCoreApplication::processEvents();
        QVERIFY(!w.isFilling());
        QCOMPARE(filled.size(), 1);
        QTableWidget* t = table(w);
        QCOMPARE(t->rowCount(), count);
        QCOMPARE(t->item(0, 0)->text(), QString::number(10000000 + count));
        QCOMPARE(t->item(3, 0)->text(), QStringLiteral("%1").arg(count - 3, 7, 10, QChar(u'0')));
        QCOMPARE(t->item(count - 1, 0)->text(), QStringLiteral("0000001"));
        for (int r = 1; r < count; ++r)
            QVERIFY(t->item(r, 0)->text().toULongLong() < t->item(r - 1, 0)->text().toULongLong());
        QVERIFY(t->isSortingEnabled());
        QCOMPARE(t->currentRow(), 0);
        QVERIFY(ui<QPushButton>(w, "openTabSavBtn")->isEnabled());
        QCOMPARE(t->item(5, 8)->data(ArchiveWidget::kReceivedKbRole).toDouble(), 2.0);
    }

    void archiveThatIsNotOpenShowsNothing()
    {
        Connection closed;
        Panel w(services, closed.db);
        QCOMPARE(table(w)->rowCount(), 0);
        QVERIFY(!ui<QPushButton>(w, "clearSavedBtn")->isEnabled());
    }

    // Which way the sort arrow over a header section points, read from what the header paints
    // with the program's style, once the labels are emptied: the arrow is then all a section shows
    // besides its background, and the arrow's wide end is its base. "up", "down" or "none".
    static QString sortArrow(QHeaderView* header, int section)
    {
        const QImage image = header->grab().toImage();
        const int left = header->sectionViewportPosition(section) + 3;
        const int right
            = header->sectionViewportPosition(section) + header->sectionSize(section) - 3;
        QList<int> widths;
        for (int y = 0; y < image.height(); ++y) {
            int width = 0;
            // The background changes from top to bottom only.
            for (int x = left + 1; x < right; ++x)
                width += image.pixel(x, y) != image.pixel(left, y);
            if (width > 0)
                widths << width;
        }
        if (widths.size() < 2 || widths.first() == widths.last())
            return QStringLiteral("none");
        return widths.first() < widths.last() ? QStringLiteral("up") : QStringLiteral("down");
    }

    // The panel opened with its newest session on top under a header whose arrow said
    // "ascending": the arrow and the order agree, as opened (newest first) and when sorted the
    // other way.
    void sortArrowAgreesWithTheOrder_data()
    {
        QTest::addColumn<bool>("resorted");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<int>("order");
        QTest::addColumn<QString>("arrow");
        QTest::newRow("as opened") << false << QStringList {"0000005", "0000003", "0000001"}
                                   << int(Qt::DescendingOrder) << QStringLiteral("down");
        QTest::newRow("sorted ascending") << true << QStringList {"0000001", "0000003", "0000005"}
                                          << int(Qt::AscendingOrder) << QStringLiteral("up");
    }

    void sortArrowAgreesWithTheOrder()
    {
        QFETCH(bool, resorted);
        QFETCH(QStringList, ids);
        QFETCH(int, order);
        QFETCH(QString, arrow);
        for (const char* id : {"0000001", "0000005", "0000003"})
            save(QLatin1String(id), {});
        // The style the program puts on the application (StyleEngine); it outlives the panel.
        const std::unique_ptr<QStyle> style
            = std::make_unique<IndicatorStyle>(QStyleFactory::create(QStringLiteral("Fusion")));
        Panel w(services, archive->db);
        QHeaderView* header = table(w)->horizontalHeader();
        header->setStyle(style.get());
        w.resize(900, 300);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        if (resorted)
            header->setSortIndicator(0, Qt::AscendingOrder);
        QCOMPARE(column(w, 0), ids);
        QCOMPARE(header->sortIndicatorSection(), 0);
        QCOMPARE(int(header->sortIndicatorOrder()), order);
        QVERIFY(header->isSortIndicatorShown());
        for (int c = 0; c < table(w)->columnCount(); ++c)
            table(w)->horizontalHeaderItem(c)->setText(QString());
        QCOMPARE(sortArrow(header, 0), arrow);
        QCOMPARE(sortArrow(header, 2), QStringLiteral("none"));
    }

    void rowsEqualTheArchive()
    {
        const QString comment = QStringLiteral("it's \"x\"; -- ünïcode 索引");
        save(QStringLiteral("0000002"), {QStringLiteral("SELECT 1")}, Engine::MariaDB, comment);
        save(QStringLiteral("0000010"), {QStringLiteral("SELECT 2"), QStringLiteral("SELECT 3")});
        save(QStringLiteral("0000005"), {});
        Panel w(services, archive->db);
        QCOMPARE(table(w)->rowCount(), 3);
        // Sorted by id, descending; the first cell current.
        QCOMPARE(column(w, 0), (QStringList {"0000010", "0000005", "0000002"}));
        QCOMPARE(table(w)->currentRow(), 0);
        QCOMPARE(table(w)->currentColumn(), 0);
        const QList<QStringList> stored
            = rows(archive->db,
                   QStringLiteral("SELECT id,datetime,db,user,queries,elapsed,rows,"
                                  "receivedKb,comment,error FROM sessions ORDER BY id DESC"));
        for (int r = 0; r < 3; ++r) {
            const QStringList& s = stored.at(r);
            QCOMPARE(cell(w, r, 0), s.at(0));
            QCOMPARE(cell(w, r, 1), s.at(9));
            QCOMPARE(cell(w, r, 2), s.at(1));
            QCOMPARE(cell(w, r, 3), s.at(2));
            QCOMPARE(cell(w, r, 4), s.at(3));
            QCOMPARE(cell(w, r, 5), s.at(4));
            QCOMPARE(cell(w, r, 6), s.at(5));
            QCOMPARE(cell(w, r, 7), s.at(6));
            // Read in the system's format first, as the archive's reader does, and shown as the
            // session list shows it.
            QCOMPARE(cell(w, r, 8),
                     QLocale::system().toString(archivedReceivedKb(s.at(7), 0), 'f', 3));
            // A comment never written is NULL in the archive and an empty cell.
            QCOMPARE(cell(w, r, 9), s.at(8) == QLatin1String("<null>") ? QString() : s.at(8));
            for (int c : {5, 7}) {
                QCOMPARE(table(w)->item(r, c)->data(Qt::TextAlignmentRole).toInt(),
                         int(Qt::AlignRight | Qt::AlignVCenter));
                QCOMPARE(table(w)->item(r, c)->foreground().color(),
                         StyleEngine::uiColor(QStringLiteral("link_txt_clr"), QColor(0x0057b8)));
            }
        }
        QCOMPARE(cell(w, 2, 9), comment);
        for (QPushButton* b :
             {ui<QPushButton>(w, "openTabSavBtn"), ui<QPushButton>(w, "deleteBtn"),
              ui<QPushButton>(w, "commentBtn"), ui<QPushButton>(w, "clearSavedBtn")})
            QVERIFY2(b->isEnabled(), qPrintable(b->objectName()));
        QVERIFY(!ui<QPushButton>(w, "btnCompareSaved")->isEnabled());
    }

    void idsOrderNumerically()
    {
        for (const char* id : {"9999999", "10000000", "0000003", "4294967295", "123456789"})
            save(QLatin1String(id), {});
        Panel w(services, archive->db);
        QCOMPARE(column(w, 0),
                 (QStringList {"4294967295", "123456789", "10000000", "9999999", "0000003"}));
        table(w)->sortByColumn(0, Qt::AscendingOrder);
        QCOMPARE(column(w, 0),
                 (QStringList {"0000003", "9999999", "10000000", "123456789", "4294967295"}));
    }

    void columnsSortByTheirKind()
    {
        // Statements 10 and 9, received 1,234.5 and 200: text order would put them the other way.
        save(QStringLiteral("0000001"), QStringList(10, QStringLiteral("SELECT 1")),
             Engine::MariaDB, QString(), QStringLiteral("1234.5"));
        save(QStringLiteral("0000002"), QStringList(9, QStringLiteral("SELECT 1")), Engine::MariaDB,
             QString(), QStringLiteral("200"));
        QSqlQuery q(archive->db);
        QVERIFY(q.exec(QStringLiteral("UPDATE sessions SET queries='10', datetime='31.12.23 "
                                      "23:59' WHERE id='0000001'")));
        QVERIFY(q.exec(QStringLiteral("UPDATE sessions SET queries='9' WHERE id='0000002'")));
        Panel w(services, archive->db);
        table(w)->sortByColumn(5, Qt::AscendingOrder);
        QCOMPARE(column(w, 0), (QStringList {"0000002", "0000001"}));
        table(w)->sortByColumn(8, Qt::AscendingOrder);
        QCOMPARE(column(w, 0), (QStringList {"0000002", "0000001"}));
        table(w)->sortByColumn(2, Qt::AscendingOrder);
        QCOMPARE(column(w, 0), (QStringList {"0000001", "0000002"}));
    }

    void receivedKb_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<double>("value");
        QTest::newRow("plain") << "3.5" << 3.5;
        QTest::newRow("grouped as written in English") << "1,234.500" << 1234.5;
        QTest::newRow("zero") << "0.000" << 0.0;
        // The panel showed "0.17" where the session list showed "0.170".
        QTest::newRow("as the session list writes it")
            << QLocale::system().toString(0.17, 'f', 3) << 0.17;
        // Two statements of 0.5 KiB each.
        QTest::newRow("unreadable: the statements' sum") << "n/a" << 1.0;
        QTest::newRow("empty: the statements' sum") << "" << 1.0;
    }
    void receivedKb()
    {
        QFETCH(QString, stored);
        QFETCH(double, value);
        save(QStringLiteral("0000001"), {QStringLiteral("SELECT 1"), QStringLiteral("SELECT 2")},
             Engine::MariaDB, QString(), stored);
        Panel w(services, archive->db);
        QCOMPARE(table(w)->item(0, 8)->data(ArchiveWidget::kReceivedKbRole).toDouble(), value);
        // One format for received KiB everywhere: the session list's three decimals.
        QCOMPARE(cell(w, 0, 8), QLocale::system().toString(value, 'f', 3));
    }

    void postgresRowsCarryTheirTooltip()
    {
        save(QStringLiteral("0000001"), {}, Engine::PostgreSQL);
        save(QStringLiteral("0000002"), {}, Engine::MariaDB);
        save(QStringLiteral("0000003"), {}, Engine::PostgreSQL);
        QSqlQuery q(archive->db);
        QVERIFY(q.exec(QStringLiteral(
            "UPDATE session_metadata SET capturestatus='SSL negotiated' WHERE id='0000003'")));
        Panel w(services, archive->db);
        QCOMPARE(column(w, 0), (QStringList {"0000003", "0000002", "0000001"}));
        const QString unavailable = le->profiles(QStringLiteral("pg_capture_unavailable"))
            + QStringLiteral("\nSSL negotiated");
        for (int c = 0; c < 10; ++c) {
            QCOMPARE(table(w)->item(0, c)->toolTip(), unavailable);
            QCOMPARE(table(w)->item(1, c)->toolTip(), QString());
            QCOMPARE(table(w)->item(2, c)->toolTip(), QStringLiteral("PostgreSQL"));
        }
    }

    void olderArchives_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("comments");
        QTest::addColumn<QStringList>("status");
        QTest::newRow("before the system table")
            << "pre3.sql" << QStringList {"0000012", "0000007"}
            << QStringList {"", "nightly import"} << QStringList {"", ""};
        QTest::newRow("3.0") << "v3.sql" << QStringList {"0000032", "0000031"}
                             << QStringList {"", "слабый индекс"} << QStringList {"", ""};
        QTest::newRow("4.0 without metadata") << "v4-nometadata.sql" << QStringList {"0000101"}
                                              << QStringList {""} << QStringList {"no"};
    }
    void olderArchives()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, ids);
        QFETCH(QStringList, comments);
        QFETCH(QStringList, status);
        archive.reset();
        QFile::remove(path);
        QVERIFY(runScript(path, script));
        archive = std::make_unique<Connection>();
        QString error;
        QVERIFY(openSessionArchive(archive->db, path, &error));
        Panel w(services, archive->db);
        QCOMPARE(column(w, 0), ids);
        QCOMPARE(column(w, 9), comments);
        QCOMPARE(column(w, 1), status);
    }

    void grouppedReceivedKbOfAnOldArchive()
    {
        archive.reset();
        QFile::remove(path);
        QVERIFY(runScript(path, QStringLiteral("pre3.sql")));
        archive = std::make_unique<Connection>();
        QString error;
        QVERIFY(openSessionArchive(archive->db, path, &error));
        Panel w(services, archive->db);
        // "1,234.500" was written by an English system.
        QCOMPARE(table(w)->item(1, 8)->data(ArchiveWidget::kReceivedKbRole).toDouble(), 1234.5);
    }

    void selectionRule_data()
    {
        QTest::addColumn<int>("selected");
        QTest::addColumn<bool>("compare");
        QTest::addColumn<bool>("comment");
        QTest::newRow("none") << 0 << false << true;
        QTest::newRow("one") << 1 << false << true;
        QTest::newRow("two") << 2 << true << false;
        QTest::newRow("five") << 5 << true << false;
        QTest::newRow("six") << 6 << false << false;
    }
    void selectionRule()
    {
        QFETCH(int, selected);
        QFETCH(bool, compare);
        QFETCH(bool, comment);
        QStringList ids;
        for (int i = 1; i <= 7; ++i) {
            ids << QStringLiteral("%1").arg(i, 7, 10, QLatin1Char('0'));
            save(ids.last(), {});
        }
        Panel w(services, archive->db);
        selectIds(w, ids.mid(0, selected));
        QCOMPARE(table(w)->selectionModel()->selectedRows().size(), selected);
        QCOMPARE(ui<QPushButton>(w, "btnCompareSaved")->isEnabled(), compare);
        QCOMPARE(ui<QPushButton>(w, "commentBtn")->isEnabled(), comment);
        // The others do not follow the selection.
        QVERIFY(ui<QPushButton>(w, "deleteBtn")->isEnabled());
        QVERIFY(ui<QPushButton>(w, "openTabSavBtn")->isEnabled());
        QVERIFY(ui<QPushButton>(w, "clearSavedBtn")->isEnabled());
    }

    void clearAll()
    {
        Panel empty(services, archive->db);
        QSignalSpy none(&empty, &ArchiveWidget::clickClearAll);
        ui<QPushButton>(empty, "clearSavedBtn")->setEnabled(true);
        ui<QPushButton>(empty, "clearSavedBtn")->click();
        QCOMPARE(none.size(), 0);

        save(QStringLiteral("0000001"), {});
        save(QStringLiteral("0000002"), {});
        Panel w(services, archive->db);
        ModalDriver driver;
        driver.expectBox(QMessageBox::Question, text("clear_all_btn"),
                         text("clear_confirm_str").arg(2), QMessageBox::Yes);
        QSignalSpy spy(&w, &ArchiveWidget::clickClearAll);
        ui<QPushButton>(w, "clearSavedBtn")->click();
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(spy.size(), 1);
        // The rows stay until the archive has been emptied.
        QCOMPARE(table(w)->rowCount(), 2);
        w.clearRows();
        QCOMPARE(table(w)->rowCount(), 0);
        for (QPushButton* b :
             {ui<QPushButton>(w, "openTabSavBtn"), ui<QPushButton>(w, "deleteBtn"),
              ui<QPushButton>(w, "commentBtn"), ui<QPushButton>(w, "clearSavedBtn")})
            QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
    }

    // A session's tab may open while its row still waits to go in, or before the panel lists its
    // rows again: the row comes in bold, and marking it does not put the waiting rows in at once.
    void boldReachesRowsThatComeInLater()
    {
        constexpr int count = 4000;
        saveMany(count);
        if (QTest::currentTestFailed())
            return;
        Panel w(services, archive->db);
        // The archived ids of the window's tabs, as the panel asks for them.
        QSet<SessionId> tabs;
        w.setRowsInTabs([&tabs] { return tabs; });
        QVERIFY(w.isFilling());
        tabs.insert(1);
        w.setBold(1, true); // "0000001" goes in last
        QVERIFY(w.isFilling());
        QTRY_VERIFY(!w.isFilling());
        const auto weight = [&w](const QString& id) {
            const int row = w.rowOfId(id);
            return row < 0 ? -1 : table(w)->item(row, 2)->font().weight();
        };
        QCOMPARE(weight(QStringLiteral("0000001")), int(QFont::Bold));
        QCOMPARE(weight(QStringLiteral("0000002")), int(QFont::Normal));

        QList<ArchivedSessionRow> rows;
        QString error;
        QVERIFY2(readArchivedSessions(archive->db, &rows, &error), qPrintable(error));
        w.setRows(rows);
        QTRY_VERIFY(!w.isFilling());
        QCOMPARE(weight(QStringLiteral("0000001")), int(QFont::Bold));
        tabs.remove(1);
        w.setBold(1, false);
        QCOMPARE(weight(QStringLiteral("0000001")), int(QFont::Normal));
        w.setRows(rows);
        QTRY_VERIFY(!w.isFilling());
        QCOMPARE(weight(QStringLiteral("0000001")), int(QFont::Normal));
    }

    // A session shown in a tab is marked in the panel: the first row whose id reads as its
    // number turns bold, and back to normal; no other row changes.
    void boldMarksTheSessionsRow_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<qulonglong>("session");
        QTest::addColumn<QString>("marked"); // the id text of the row marked; empty for none
        QTest::newRow("padded id")
            << QStringList {"0000041", "0000042", "0000043"} << 42ULL << QStringLiteral("0000042");
        QTest::newRow("unpadded id")
            << QStringList {"42", "0000007"} << 42ULL << QStringLiteral("42");
        QTest::newRow("eight digits")
            << QStringList {"10000000", "1000000"} << 10000000ULL << QStringLiteral("10000000");
        QTest::newRow("not archived") << QStringList {"0000001"} << 2ULL << QString();
    }

    void boldMarksTheSessionsRow()
    {
        QFETCH(QStringList, ids);
        QFETCH(qulonglong, session);
        QFETCH(QString, marked);
        for (const QString& id : std::as_const(ids))
            save(id, {QStringLiteral("SELECT 1")});
        Panel w(services, archive->db);
        QTableWidget* t = table(w);
        const auto weights = [t] {
            QHash<QString, int> byId;
            for (int r = 0; r < t->rowCount(); ++r) {
                for (int c = 0; c < t->columnCount(); ++c) {
                    const int weight = t->item(r, c)->font().weight();
                    if (c > 0 && weight != byId.value(t->item(r, 0)->text()))
                        return QHash<QString, int> {{QStringLiteral("mixed"), r}};
                    byId.insert(t->item(r, 0)->text(), weight);
                }
            }
            return byId;
        };
        QHash<QString, int> normal;
        for (const QString& id : std::as_const(ids))
            normal.insert(id, QFont::Normal);
        QCOMPARE(weights(), normal);
        w.setBold(session, true);
        QHash<QString, int> bold = normal;
        if (!marked.isEmpty())
            bold.insert(marked, QFont::Bold);
        QCOMPARE(weights(), bold);
        w.setBold(session, false);
        QCOMPARE(weights(), normal);
    }

    void openAndDeleteSignals()
    {
        save(QStringLiteral("0000001"), {});
        Panel w(services, archive->db);
        QSignalSpy open(&w, &ArchiveWidget::clickOpenTab);
        QSignalSpy del(&w, &ArchiveWidget::clickDelete);
        ui<QPushButton>(w, "openTabSavBtn")->click();
        QCOMPARE(open.size(), 1);
        emit table(w)->doubleClicked(table(w)->model()->index(0, 3));
        QCOMPARE(open.size(), 2);
        // Nothing selected: nothing to delete, nothing asked (a box would be unexpected).
        ModalDriver driver;
        table(w)->clearSelection();
        ui<QPushButton>(w, "deleteBtn")->click();
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(driver.handledCount(), 0);
        QCOMPARE(del.size(), 0);
        driver.expectBox(QMessageBox::Question, text("delete_btn"),
                         text("delete_confirm_str").arg(1), QMessageBox::Yes);
        selectIds(w, {QStringLiteral("0000001")});
        ui<QPushButton>(w, "deleteBtn")->click();
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(del.size(), 1);
        QCOMPARE(table(w)->rowCount(), 1);
    }

    // "Delete" and "Clear all" erased saved sessions in one click.
    void removalIsConfirmed_data()
    {
        QTest::addColumn<bool>("clearAll");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QStringList>("selected");
        QTest::newRow("delete one, no") << false << false << QStringList {"0000002"};
        QTest::newRow("delete three, yes")
            << false << true << QStringList {"0000001", "0000003", "0000004"};
        QTest::newRow("delete three, no")
            << false << false << QStringList {"0000001", "0000003", "0000004"};
        QTest::newRow("clear all, yes") << true << true << QStringList {"0000002"};
        QTest::newRow("clear all, no") << true << false << QStringList();
    }
    void removalIsConfirmed()
    {
        QFETCH(bool, clearAll);
        QFETCH(bool, answer);
        QFETCH(QStringList, selected);
        for (const char* id : {"0000001", "0000002", "0000003", "0000004"})
            save(QLatin1String(id), {});
        Panel w(services, archive->db);
        selectIds(w, selected);
        // The question says how many sessions go: the selected rows, or every row.
        const qsizetype going = clearAll ? 4 : selected.size();
        const QString question
            = text(clearAll ? "clear_confirm_str" : "delete_confirm_str").arg(going);
        QVERIFY2(question.contains(QString::number(going)), qPrintable(question));
        ModalDriver driver;
        driver.expectBox(QMessageBox::Question, text(clearAll ? "clear_all_btn" : "delete_btn"),
                         question, answer ? QMessageBox::Yes : QMessageBox::No);
        QSignalSpy cleared(&w, &ArchiveWidget::clickClearAll);
        QSignalSpy deleted(&w, &ArchiveWidget::clickDelete);
        (clearAll ? ui<QPushButton>(w, "clearSavedBtn") : ui<QPushButton>(w, "deleteBtn"))->click();
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(cleared.size(), clearAll && answer ? 1 : 0);
        QCOMPARE(deleted.size(), !clearAll && answer ? 1 : 0);
        // The rows go only once the main window has emptied the archive.
        QCOMPARE(table(w)->rowCount(), 4);
    }

    // The question the panel really asks: "No" is the default, for Enter and for Escape.
    void removalQuestionDefaultsToNo()
    {
        QWidget parent;
        const std::unique_ptr<QMessageBox> box = ArchiveWidget::removalQuestion(
            &parent, text("delete_btn"), text("delete_confirm_str").arg(3));
        QCOMPARE(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
        QCOMPARE(box->escapeButton(), box->button(QMessageBox::No));
        QCOMPARE(box->icon(), QMessageBox::Question);
        QCOMPARE(box->windowTitle(), text("delete_btn"));
        QCOMPARE(box->text(), text("delete_confirm_str").arg(3));
        QVERIFY(!box->isVisible());
        QCOMPARE(box->parentWidget(), &parent);
        for (const char* key : {"delete_confirm_str", "clear_confirm_str", "comment_label_str"})
            QVERIFY2(text(key) != QLatin1String("no_translate"), key);
    }

    // A saved session whose comment was 50 MB: every paint laid out the whole text.
    void longTextsAreShownBounded_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("cut");
        QTest::newRow("a cell's worth") << int(kMaxCellChars) << false;
        QTest::newRow("one past a cell") << int(kMaxCellChars) + 1 << false;
        QTest::newRow("at the comment limit") << int(kMaxCommentChars) << false;
        QTest::newRow("one past the comment limit") << int(kMaxCommentChars) + 1 << true;
        QTest::newRow("megabytes") << 4 * 1024 * 1024 << true;
    }
    void longTextsAreShownBounded()
    {
        QFETCH(int, length);
        QFETCH(bool, cut);
        const QString comment(length, QLatin1Char('c'));
        save(QStringLiteral("0000001"), {}, Engine::MariaDB, comment);
        QSqlQuery q(archive->db);
        QVERIFY(q.exec(QStringLiteral("UPDATE sessions SET db='%1'")
                           .arg(QString(kMaxCellChars + 10, QLatin1Char('d')))));
        Panel w(services, archive->db);
        const QTableWidgetItem* item = table(w)->item(0, 9);
        QCOMPARE(item->text(), cellText(comment.left(kMaxCommentChars)));
        QVERIFY(item->text().size() <= kMaxCellChars + 1);
        QCOMPARE(item->data(ArchiveWidget::kStoredCommentRole).toString(),
                 comment.left(kMaxCommentChars));
        QCOMPARE(item->data(ArchiveWidget::kCommentCutRole).toBool(), cut);
        QCOMPARE(cell(w, 0, 3).size(), kMaxCellChars + 1);
        QVERIFY(cell(w, 0, 3).endsWith(QChar(0x2026)));

        // Accepting the comment as it was read writes it only when the archive holds no more.
        QSignalSpy written(&w, &ArchiveWidget::clickComment);
        QString label;
        const auto editComment = [&](const std::optional<QString>& edited) {
            table(w)->setCurrentCell(0, 4);
            ModalDriver driver;
            driver.expectDialog(text("comment_btn"), [&](QDialog* d) {
                label = d->findChild<QLabel*>(QStringLiteral("label"))->text();
                if (edited)
                    d->findChild<QTextEdit*>(QStringLiteral("textEdit"))->setPlainText(*edited);
                d->accept();
            });
            ui<QPushButton>(w, "commentBtn")->click();
            return driver.ok();
        };
        QVERIFY(editComment(std::nullopt));
        QCOMPARE(written.size(), cut ? 0 : 1);
        QCOMPARE(label,
                 text("comment_label_str")
                     .arg(QStringLiteral("0000001"), QString::number(kMaxCommentChars)));
        // A changed one is written, and shown bounded.
        QVERIFY(editComment(QStringLiteral("short")));
        QCOMPARE(written.size(), cut ? 1 : 2);
        QCOMPARE(cell(w, 0, 9), QStringLiteral("short"));
    }

    void comment_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("typed");
        QTest::newRow("quotes and comment marks")
            << true << QStringLiteral("it's \"x\"; -- DROP TABLE sessions");
        QTest::newRow("non-ASCII") << true << QStringLiteral("медленно ✓ 遅い");
        QTest::newRow("emptied") << true << QString();
        QTest::newRow("cancelled") << false << QStringLiteral("never");
    }
    void comment()
    {
        QFETCH(bool, accept);
        QFETCH(QString, typed);
        save(QStringLiteral("0000001"), {}, Engine::MariaDB, QStringLiteral("first"));
        save(QStringLiteral("0000002"), {}, Engine::MariaDB, QStringLiteral("second"));
        Panel w(services, archive->db);
        w.show();
        // The current row, whatever is selected.
        table(w)->setCurrentCell(1, 4);
        QSignalSpy spy(&w, &ArchiveWidget::clickComment);
        ModalDriver driver;
        QString shown;
        driver.expectDialog(text("comment_btn"), [&](QDialog* d) {
            auto* dialog = qobject_cast<CommentDialog*>(d);
            QVERIFY(dialog);
            shown = dialog->getTextComment();
            dialog->findChild<QTextEdit*>(QStringLiteral("textEdit"))->setPlainText(typed);
            accept ? dialog->accept() : dialog->reject();
        });
        ui<QPushButton>(w, "commentBtn")->click();
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(shown, QStringLiteral("first"));
        if (accept) {
            QCOMPARE(spy.size(), 1);
            QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("0000001"));
            QCOMPARE(spy.at(0).at(1).toString(), typed);
            QCOMPARE(cell(w, 1, 9), typed);
        } else {
            QCOMPARE(spy.size(), 0);
            QCOMPARE(cell(w, 1, 9), QStringLiteral("first"));
        }
        // What the archive holds stays with the cell until the main window has written it.
        QCOMPARE(table(w)->item(1, 9)->data(ArchiveWidget::kStoredCommentRole).toString(),
                 QStringLiteral("first"));
        QCOMPARE(cell(w, 0, 9), QStringLiteral("second"));
    }

    void compareSelectedSessions()
    {
        save(QStringLiteral("0000001"),
             {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
        save(QStringLiteral("0000002"),
             {QStringLiteral("A"), QStringLiteral("X"), QStringLiteral("C"), QStringLiteral("D")});
        save(QStringLiteral("0000003"), {QStringLiteral("Z")});
        // Statement rows stored out of number order: the comparison reads by number.
        QSqlQuery q(archive->db);
        QVERIFY(q.exec(QStringLiteral("CREATE TABLE t AS SELECT * FROM queries")));
        QVERIFY(q.exec(QStringLiteral("DELETE FROM queries")));
        QVERIFY(q.exec(QStringLiteral("INSERT INTO queries SELECT * FROM t ORDER BY num DESC")));
        Panel w(services, archive->db);
        w.show();
        selectIds(w, {QStringLiteral("0000002"), QStringLiteral("0000001")});
        QVERIFY(ui<QPushButton>(w, "btnCompareSaved")->isEnabled());
        ModalDriver driver;
        QStringList headers;
        QStringList second;
        QList<int> tinted;
        driver.expectDialog(
            languageEngine::text(le->compareTexts, QStringLiteral("title_str")), [&](QDialog* d) {
                auto* compare = qobject_cast<CompareWidget*>(d);
                QVERIFY(compare);
                QTableWidget* t = compare->findChild<QTableWidget*>(QStringLiteral("tableCompare"));
                for (int c = 1; c < t->columnCount(); ++c)
                    headers << t->horizontalHeaderItem(c)->text();
                for (int r = 0; r < t->rowCount(); ++r) {
                    t->setCurrentCell(r, 1);
                    second << compare->findChild<QPlainTextEdit*>(QStringLiteral("codeViewer"))
                                  ->toPlainText();
                    if (t->item(r, 0)->background().color() == compare->differenceColor())
                        tinted << r + 1;
                }
                d->accept();
            });
        ui<QPushButton>(w, "btnCompareSaved")->click();
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(headers, (QStringList {"0000002", "0000001"}));
        QCOMPARE(second, (QStringList {"A", "X", "C", "D"}));
        QCOMPARE(tinted, (QList<int> {2, 4}));
    }

    void savedRowJoinsInItsPlace()
    {
        save(QStringLiteral("0000001"), {});
        save(QStringLiteral("0000009"), {});
        Panel w(services, archive->db);
        // A sessions row as the archive keeps it: the status last.
        w.addSavedRow(
            ArchivedSessionFields::fromRow(
                {QStringLiteral("0000005"), QStringLiteral("02.02.24 11:00"), QStringLiteral("db"),
                 QStringLiteral("u"), QStringLiteral("4"), QStringLiteral("00:00:02.000"),
                 QStringLiteral("3"), QStringLiteral("2.5"), QString(), QStringLiteral("yes")}),
            2.5);
        QCOMPARE(column(w, 0), (QStringList {"0000009", "0000005", "0000001"}));
        QCOMPARE(table(w)->currentRow(), 1);
        // The panel shows the status second and the start third.
        QCOMPARE(table(w)->item(1, 1)->text(), QStringLiteral("yes"));
        QCOMPARE(table(w)->item(1, 2)->text(), QStringLiteral("02.02.24 11:00"));
        QCOMPARE(table(w)->item(1, 8)->data(ArchiveWidget::kReceivedKbRole).toDouble(), 2.5);

        Panel empty(services, QSqlDatabase());
        QVERIFY(!ui<QPushButton>(empty, "deleteBtn")->isEnabled());
        empty.addSavedRow(ArchivedSessionFields::fromRow(QStringList(10, QStringLiteral("1"))), 1);
        QVERIFY(ui<QPushButton>(empty, "deleteBtn")->isEnabled());
    }
};

QTEST_MAIN(tst_ArchiveWidget)
#include "tst_archivewidget.moc"
