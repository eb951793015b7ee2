// The session list's model alone: rows built from SessionData records, what each column and role
// answers, and the states that survive a change of their words.
#include "app/capturenotice.h"
#include "app/mainwindowcells.h"
#include "app/sessionlistmodel.h"
#include "capture/statementrecord.h"
#include "look/statementtext.h"
#include "settings/languageengine.h"

#include <QAbstractItemModelTester>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// A session as a collector leaves it: `statements` appended, `failures` of them failed.
std::unique_ptr<SessionData> session(SessionId id, Engine engine = Engine::MySQL,
                                     const QString& db = QStringLiteral("shop"),
                                     const QString& user = QStringLiteral("ann"),
                                     int statements = 0, int failures = 0)
{
    auto data = std::make_unique<SessionData>();
    data->id = id;
    data->dbType = engine;
    data->dbName = db;
    data->userName = user;
    data->start = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7));
    for (int i = 0; i < statements; ++i) {
        auto query = std::make_unique<Query>();
        query->query = QStringLiteral("SELECT %1").arg(i);
        query->rows = 2;
        query->responseKb = 0.25f;
        query->error = i < failures;
        data->append(std::move(query));
    }
    return data;
}

} // namespace

class tst_SessionListModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<languageEngine> le;
    std::unique_ptr<SessionListModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;

    [[nodiscard]] QVariant at(int row, int column, int role = Qt::DisplayRole) const
    {
        return model->index(row, column).data(role);
    }
    [[nodiscard]] QString text(int row, int column) const { return at(row, column).toString(); }
    [[nodiscard]] QColor background(int row, int column) const
    {
        return at(row, column, Qt::BackgroundRole).value<QBrush>().color();
    }
    [[nodiscard]] QColor foreground(int row, int column) const
    {
        return at(row, column, Qt::ForegroundRole).value<QBrush>().color();
    }
    // The ids of the rows, oldest first.
    [[nodiscard]] QList<SessionId> ids() const
    {
        QList<SessionId> result;
        for (int r = 0; r < model->rowCount(); ++r)
            result << at(r, 0, SessionListModel::kSessionIdRole).value<SessionId>();
        return result;
    }

private slots:
    void initTestCase()
    {
        le = std::make_unique<languageEngine>(nullptr);
        QVERIFY(le->loadLanguage(QStringLiteral("english")));
    }

    void init()
    {
        model = std::make_unique<SessionListModel>(*le);
        SessionListModel::Look look;
        look.link = QColor(0x112233);
        look.running = QColor(0x445566);
        look.finished = QColor(0x778899);
        look.failedLogin = QColor(0xaabbcc);
        model->setLook(look);
        model->retranslate();
        tester = std::make_unique<QAbstractItemModelTester>(
            model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    }

    void cleanup()
    {
        tester.reset();
        model.reset();
    }

    void rowFromSessionData_data()
    {
        QTest::addColumn<quint64>("id");
        QTest::addColumn<Engine>("engine");
        QTest::addColumn<QString>("db");
        QTest::addColumn<int>("statements");
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("auth");
        QTest::addColumn<QString>("captureStatus");
        QTest::addColumn<QString>("idText");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("toolTip");

        const QString tls = QString(captureStopToken(CaptureStop::Tls));
        QTest::newRow("mysql") << quint64(1) << Engine::MySQL << "shop" << 3 << 0 << true
                               << QString() << "0000001"
                               << "yes" << QString();
        QTest::newRow("a failed statement")
            << quint64(2) << Engine::MariaDB << "shop" << 3 << 1 << true << QString() << "0000002"
            << "no" << QString();
        QTest::newRow("a failed login")
            << quint64(3) << Engine::MySQL << "" << 0 << 0 << false << QString() << "0000003"
            << "no" << QString();
        QTest::newRow("mysql capture stopped")
            << quint64(4) << Engine::MySQL << "shop" << 0 << 0 << true << tls << "0000004"
            << "unavailable"
            << "tls";
        QTest::newRow("postgresql") << quint64(5) << Engine::PostgreSQL << "shop" << 1 << 0 << true
                                    << QString() << "0000005"
                                    << "yes"
                                    << "PostgreSQL";
        QTest::newRow("postgresql capture stopped")
            << quint64(6) << Engine::PostgreSQL << "shop" << 1 << 0 << true << "function call"
            << "0000006"
            << "unavailable"
            << "function call";
        QTest::newRow("id 0") << quint64(0) << Engine::MySQL << "shop" << 0 << 0 << true
                              << QString() << "0000000"
                              << "yes" << QString();
        QTest::newRow("an id of eight digits keeps them all")
            << quint64(12345678) << Engine::MySQL << "shop" << 0 << 0 << true << QString()
            << "12345678"
            << "yes" << QString();
        QTest::newRow("a database name past the cell's bound")
            << quint64(7) << Engine::MySQL << QString(kMaxCellChars + 1, QLatin1Char('d')) << 0 << 0
            << true << QString() << "0000007"
            << "yes" << QString();
    }
    void rowFromSessionData()
    {
        QFETCH(quint64, id);
        QFETCH(Engine, engine);
        QFETCH(QString, db);
        QFETCH(int, statements);
        QFETCH(int, failures);
        QFETCH(bool, auth);
        QFETCH(QString, captureStatus);
        QFETCH(QString, idText);
        QFETCH(QString, status);
        QFETCH(QString, toolTip);

        auto data = session(id, engine, db, QStringLiteral("ann"), statements, failures);
        data->auth = auth;
        data->captureStatus = captureStatus;
        QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
        model->appendSession(*data);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->columnCount(), SessionListModel::kColumns);
        QCOMPARE(model->rowOf(id), 0);
        QCOMPARE(model->sessionId(0), id);

        QCOMPARE(text(0, 0), idText);
        QCOMPARE(at(0, 0, SessionListModel::kSessionIdRole).value<SessionId>(), id);
        QCOMPARE(at(0, 0, Qt::BackgroundRole).value<QBrush>(), sessionBackground(id));
        QCOMPARE(text(0, 1), status);
        QCOMPARE(text(0, 2), QStringLiteral("04.03.26 05:06"));
        QCOMPARE(text(0, 3), cellText(db));
        QCOMPARE(at(0, 3, SessionListModel::kSessionFullTextRole).toString(), db);
        QCOMPARE(text(0, 4), QStringLiteral("ann"));
        QCOMPARE(at(0, 4, SessionListModel::kSessionFullTextRole).toString(),
                 QStringLiteral("ann"));
        QCOMPARE(text(0, 5), QString::number(statements));
        QCOMPARE(text(0, 7), QString::number(2 * statements));
        for (const int column : {5, 7}) {
            QCOMPARE(at(0, column, Qt::TextAlignmentRole).toInt(), 130);
            QCOMPARE(foreground(0, column), QColor(0x112233));
        }
        QCOMPARE(text(0, 6), QStringLiteral("In progress"));
        QCOMPARE(foreground(0, 6), QColor(0x445566));
        QCOMPARE(at(0, 6, SessionListModel::kSessionStateRole).toBool(), true);
        QCOMPARE(text(0, 8), QLocale::system().toString(0.25 * statements, 'f', 3));
        QCOMPARE(text(0, 9), QStringLiteral("No"));
        QCOMPARE(at(0, 9, SessionListModel::kSessionStateRole).toBool(), false);
        QVERIFY(!at(0, 4, Qt::FontRole).isValid());

        QString tip;
        if (toolTip == QLatin1String("PostgreSQL"))
            tip = toolTip;
        else if (!toolTip.isEmpty())
            tip = plainToolTip(captureStatusTip(*le, captureStatus));
        for (int column = 0; column < SessionListModel::kColumns; ++column) {
            QCOMPARE(at(0, column, Qt::ToolTipRole).toString(), tip);
            if (column > 0)
                QVERIFY(!at(0, column, Qt::BackgroundRole).isValid());
        }
    }

    void finish_data()
    {
        QTest::addColumn<bool>("auth");
        QTest::newRow("login succeeded") << true;
        QTest::newRow("login failed") << false;
    }
    void finish()
    {
        QFETCH(bool, auth);
        auto data = session(1);
        data->auth = auth;
        model->appendSession(*data);
        data->duration = QTime(0, 1, 2, 345);
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
        QVERIFY(model->finish(*data));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(text(0, 6), QStringLiteral("00:01:02.345"));
        QCOMPARE(foreground(0, 6), QColor(0x778899));
        QCOMPARE(at(0, 6, SessionListModel::kSessionStateRole).toBool(), false);
        for (int column = 0; column < SessionListModel::kColumns; ++column) {
            if (auth)
                QVERIFY(background(0, column) != QColor(0xaabbcc));
            else
                QCOMPARE(background(0, column), QColor(0xaabbcc));
        }
        QVERIFY(!model->finish(*session(2)));
    }

    void databaseIsFilledOnce_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("shown");
        QTest::newRow("named at the login") << "shop"
                                            << "shop";
        QTest::newRow("named later") << ""
                                     << "later";
    }
    void databaseIsFilledOnce()
    {
        QFETCH(QString, first);
        QFETCH(QString, shown);
        model->appendSession(*session(1, Engine::MySQL, first));
        model->setDatabase(1, QStringLiteral("later"));
        model->setDatabase(1, QStringLiteral("again"));
        model->setDatabase(9, QStringLiteral("nowhere"));
        QCOMPARE(text(0, 3), shown);
        QCOMPARE(at(0, 3, SessionListModel::kSessionFullTextRole).toString(), shown);
    }

    void countsFollowTheSession_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("status");
        QTest::newRow("nothing failed") << 0 << false << "yes";
        QTest::newRow("a failure, reported") << 1 << true << "no";
        // The status is taken when the batch that failed is reported, not on every count.
        QTest::newRow("a failure, not reported") << 1 << false << "yes";
    }
    void countsFollowTheSession()
    {
        QFETCH(int, failures);
        QFETCH(bool, failed);
        QFETCH(QString, status);
        model->appendSession(*session(1));
        const auto later
            = session(1, Engine::MySQL, QStringLiteral("shop"), QStringLiteral("ann"), 4, failures);
        model->updateCounts(*later, failed);
        QCOMPARE(text(0, 1), status);
        QCOMPARE(text(0, 5), QStringLiteral("4"));
        QCOMPARE(text(0, 7), QStringLiteral("8"));
        QCOMPARE(text(0, 8), QLocale::system().toString(1.0, 'f', 3));
    }

    // While memory was short the list went on counting only what was kept, as if the rest had
    // never been relayed: the count cell shows the statements not kept beside the kept ones, its
    // tooltip says why, and the list still sorts by what it kept.
    void statementsNotKeptAreShown()
    {
        model->appendSession(
            *session(1, Engine::PostgreSQL, QStringLiteral("shop"), QStringLiteral("ann"), 4));
        model->appendSession(*session(2));
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
        model->setNotKept(1, 1500);
        model->setNotKept(9, 5); // no such row
        QCOMPARE(changed.size(), 1);
        QCOMPARE(text(0, SessionListModel::kQueriesColumn), QStringLiteral("4 (+1500 not kept)"));
        QCOMPARE(at(0, SessionListModel::kQueriesColumn, Qt::ToolTipRole).toString(),
                 QStringLiteral("4 statements kept; 1500 more were relayed but not kept while "
                                "memory was short."));
        QCOMPARE(
            at(0, SessionListModel::kQueriesColumn, SessionListModel::kSortRole).value<quint64>(),
            4u);
        // The other cells keep their own tooltip.
        QCOMPARE(at(0, SessionListModel::kUserColumn, Qt::ToolTipRole).toString(),
                 QStringLiteral("PostgreSQL"));
        QCOMPARE(text(1, SessionListModel::kQueriesColumn), QStringLiteral("0"));
        QVERIFY(at(1, SessionListModel::kQueriesColumn, Qt::ToolTipRole).isNull());
    }

    void unavailableMarksEveryRowOfTheSession()
    {
        model->appendSession(*session(1, Engine::PostgreSQL));
        model->appendSession(*session(2, Engine::PostgreSQL));
        model->appendSession(*session(1, Engine::PostgreSQL));
        auto data = session(1, Engine::PostgreSQL);
        data->captureStatus = QStringLiteral("a message over 64 MiB");
        model->markUnavailable(*data);
        const QString tip = plainToolTip(captureStatusTip(*le, data->captureStatus));
        for (const int row : {0, 2}) {
            QCOMPARE(text(row, 1), QStringLiteral("unavailable"));
            for (int column = 0; column < SessionListModel::kColumns; ++column)
                QCOMPARE(at(row, column, Qt::ToolTipRole).toString(), tip);
        }
        QCOMPARE(text(1, 1), QStringLiteral("yes"));
        QCOMPARE(at(1, 4, Qt::ToolTipRole).toString(), QStringLiteral("PostgreSQL"));
    }

    // A language whose saved and running texts read alike must not turn every row saved.
    void savedAndRunningAreStatesNotTexts()
    {
        model->appendSession(*session(1));
        auto ended = session(2);
        model->appendSession(*ended);
        ended->duration = QTime(0, 0, 1);
        QVERIFY(model->finish(*ended));
        model->setSaved(1, true);
        model->setStateTexts(QStringLiteral("00:00:01.000"), QStringLiteral("Same"),
                             QStringLiteral("Same"));
        QCOMPARE(text(0, 9), QStringLiteral("Same"));
        QCOMPARE(text(1, 9), QStringLiteral("Same"));
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
        model->setStateTexts(QStringLiteral("En cours"), QStringLiteral("Oui"),
                             QStringLiteral("Non"));
        QVERIFY(!changed.isEmpty());
        QCOMPARE(text(0, 9), QStringLiteral("Oui"));
        QCOMPARE(text(1, 9), QStringLiteral("Non"));
        QCOMPARE(text(0, 6), QStringLiteral("En cours"));
        QCOMPARE(text(1, 6), QStringLiteral("00:00:01.000"));
        QVERIFY(model->isSaved(1));
        QVERIFY(!model->isSaved(2));
        model->setSaved(1, false);
        QCOMPARE(text(0, 9), QStringLiteral("Non"));
    }

    void headersComeFromTheLanguage()
    {
        const QStringList expected = {le->sessions(QStringLiteral("id_col")),
                                      QString(),
                                      le->sessions(QStringLiteral("datetime_col")),
                                      le->sessions(QStringLiteral("db_col")),
                                      le->sessions(QStringLiteral("user_col")),
                                      le->sessions(QStringLiteral("queries_col")),
                                      le->sessions(QStringLiteral("elapsed_col")),
                                      le->sessions(QStringLiteral("rows_col")),
                                      le->sessions(QStringLiteral("recieved_col")),
                                      le->sessions(QStringLiteral("saved_col"))};
        QStringList shown;
        for (int column = 0; column < SessionListModel::kColumns; ++column)
            shown << model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        QCOMPARE(shown, expected);
        QCOMPARE(shown.at(6), QStringLiteral("Duration"));
    }

    void boldFollowsTheTab()
    {
        model->appendSession(*session(1));
        model->setBold(1, true);
        for (int column = 0; column < SessionListModel::kColumns; ++column)
            QCOMPARE(at(0, column, Qt::FontRole).value<QFont>().weight(), QFont::Bold);
        model->setBold(1, false);
        QCOMPARE(at(0, 4, Qt::FontRole).value<QFont>().weight(), QFont::Normal);
    }

    void removedRowsLeaveTheLookup_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<SessionId>>("left");
        QTest::newRow("the oldest") << 0 << 1 << QList<SessionId> {2, 3, 4};
        QTest::newRow("in the middle") << 1 << 2 << QList<SessionId> {1, 4};
        QTest::newRow("every row") << 0 << 4 << QList<SessionId> {};
    }
    void removedRowsLeaveTheLookup()
    {
        QFETCH(int, first);
        QFETCH(int, count);
        QFETCH(QList<SessionId>, left);
        for (SessionId id = 1; id <= 4; ++id)
            model->appendSession(*session(id));
        QVERIFY(model->removeRows(first, count));
        QCOMPARE(ids(), left);
        for (SessionId id = 1; id <= 4; ++id)
            QCOMPARE(model->rowOf(id), int(left.indexOf(id)));
        QVERIFY(!model->removeRows(0, model->rowCount() + 1));
    }

    void aRepeatedIdIsFoundAtItsNewestRow()
    {
        model->appendSession(*session(1));
        model->appendSession(*session(2));
        model->appendSession(*session(1, Engine::MySQL, QStringLiteral("again")));
        QCOMPARE(model->rowOf(1), 2);
        model->setSaved(1, true);
        QCOMPARE(at(0, 9, SessionListModel::kSessionStateRole).toBool(), false);
        QCOMPARE(at(2, 9, SessionListModel::kSessionStateRole).toBool(), true);
        // The older row going leaves the newer one found.
        QVERIFY(model->removeRows(0, 1));
        QCOMPARE(model->rowOf(1), 1);
        QCOMPARE(text(1, 3), QStringLiteral("again"));
    }

    void clearRemovesEveryRow()
    {
        model->appendSession(*session(1));
        model->appendSession(*session(2));
        QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);
        model->clear();
        QCOMPARE(removed.size(), 1);
        QCOMPARE(model->rowCount(), 0);
        QCOMPARE(model->rowOf(1), -1);
        model->clear();
        QCOMPARE(removed.size(), 1);
    }
};

QTEST_MAIN(tst_SessionListModel)
#include "tst_sessionlistmodel.moc"
