#include "look/filterdialog.h"
#include "look/sortfilterproxymodel.h"
#include "looktestsupport.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTest>

class tst_FilterDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<SharedInstances> shared;

    static QRadioButton* radio(FilterDialog& dialog, const char* name)
    {
        return dialog.findChild<QRadioButton*>(QLatin1String(name));
    }

private slots:
    void initTestCase()
    {
        shared = std::make_unique<SharedInstances>();
        QTest::failOnWarning(QRegularExpression(QStringLiteral("connectSlotsByName")));
    }
    void cleanupTestCase() { shared.reset(); }

    void texts()
    {
        FilterDialog dialog(shared->le.get(), 0, QString());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Filter"));
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
        QCOMPARE(dialog.layout()->sizeConstraint(), QLayout::SetFixedSize);
        const auto text
            = [this](const char* key) { return shared->le->session(QLatin1String(key)); };
        QCOMPARE(dialog.findChild<QGroupBox*>(QStringLiteral("groupBox"))->title(),
                 text("filter_type_str"));
        QCOMPARE(radio(dialog, "rbAll")->text(), text("filter_all_str"));
        QCOMPARE(radio(dialog, "rbRead")->text(), text("filter_read_str"));
        QCOMPARE(radio(dialog, "rbWrite")->text(), text("filter_write_str"));
        QCOMPARE(radio(dialog, "rbError")->text(), text("filter_error_str"));
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("label"))->text(),
                 text("filter_keyword_str"));
        for (const char* key : {"filter_type_str", "filter_all_str", "filter_read_str",
                                "filter_write_str", "filter_error_str", "filter_keyword_str"})
            QVERIFY2(text(key) != QLatin1String("no_translate"), key);
    }

    void typeRoundTrip_data()
    {
        QTest::addColumn<int>("given");
        QTest::addColumn<QString>("checked");
        QTest::addColumn<int>("accepted");
        QTest::newRow("all") << 0 << "rbAll" << 0;
        QTest::newRow("read") << 1 << "rbRead" << 1;
        QTest::newRow("write") << 2 << "rbWrite" << 2;
        QTest::newRow("error") << 3 << "rbError" << 3;
        QTest::newRow("unknown 7") << 7 << "rbAll" << 0;
        QTest::newRow("negative") << -1 << "rbAll" << 0;
    }
    void typeRoundTrip()
    {
        QFETCH(int, given);
        QFETCH(QString, checked);
        QFETCH(int, accepted);
        FilterDialog dialog(shared->le.get(), given, QStringLiteral(" key "));
        QVERIFY(radio(dialog, checked.toLatin1().constData())->isChecked());
        QCOMPARE(dialog.type, given);
        QCOMPARE(dialog.keyword(), QStringLiteral(" key "));
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.type, accepted);
    }

    void choiceAndKeyword()
    {
        FilterDialog dialog(shared->le.get(), 0, QString());
        radio(dialog, "rbError")->setChecked(true);
        dialog.findChild<QLineEdit*>(QStringLiteral("lineEdit"))->setText(QStringLiteral("users"));
        dialog.accept();
        QCOMPARE(dialog.type, 3);
        QCOMPARE(dialog.keyword(), QStringLiteral("users"));
    }

    void cancelKeepsType()
    {
        FilterDialog dialog(shared->le.get(), 2, QString());
        radio(dialog, "rbRead")->setChecked(true);
        dialog.findChild<QLineEdit*>(QStringLiteral("lineEdit"))->setText(QStringLiteral("typed"));
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(dialog.type, 2);
        QCOMPARE(dialog.keyword(), QStringLiteral("typed"));
    }

    // A statement table's filter button, once a click toggled it: checked, it asks with the last
    // choice and filters by the answer, or unchecks itself when cancelled; unchecked, it shows
    // every row and keeps the last choice.
    void toggledFilterButton_data()
    {
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("stillChecked");
        QTest::addColumn<int>("shownRows");
        QTest::addColumn<int>("lastType");
        QTest::newRow("checked, answered") << true << true << true << true << 1 << 3;
        QTest::newRow("checked, cancelled") << true << false << true << false << 2 << 1;
        QTest::newRow("unchecked") << false << true << false << false << 3 << 1;
    }
    void toggledFilterButton()
    {
        QFETCH(bool, checked);
        QFETCH(bool, answered);
        QFETCH(bool, asked);
        QFETCH(bool, stillChecked);
        QFETCH(int, shownRows);
        QFETCH(int, lastType);
        // Three statements, the last one failed (status column 1); a read filter is on.
        QStandardItemModel rows(0, 2);
        for (const auto& [sql, failed] : {std::pair(QStringLiteral("SELECT 1"), false),
                                          std::pair(QStringLiteral("DELETE FROM t"), false),
                                          std::pair(QStringLiteral("SELECT broken"), true)}) {
            auto* text = new QStandardItem(sql);
            text->setData(sql, Qt::UserRole);
            auto* status = new QStandardItem();
            status->setData(failed, SortFilterProxyModel::kFailedRole);
            rows.appendRow({text, status});
        }
        SortFilterProxyModel proxy;
        proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
        proxy.setSourceModel(&rows);
        proxy.applyFilter(1, QString(), 1);
        QCOMPARE(proxy.rowCount(), 2);
        QPushButton button;
        button.setCheckable(true);
        button.setChecked(checked);
        FilterChoice last {1, QStringLiteral("select")};
        FilterChoice askedWith {-1, QString()};
        const bool changed = toggleStatementFilter(
            &button, last, &proxy, 1,
            [&](const FilterChoice& previous) -> std::optional<FilterChoice> {
                askedWith = previous;
                if (!answered)
                    return std::nullopt;
                return FilterChoice {3, QStringLiteral("broken")};
            });
        QCOMPARE(askedWith.type, asked ? 1 : -1);
        QCOMPARE(changed, !asked || answered);
        QCOMPARE(button.isChecked(), stillChecked);
        QCOMPARE(proxy.rowCount(), shownRows);
        QCOMPARE(last.type, lastType);
    }
};

QTEST_MAIN(tst_FilterDialog)
#include "tst_filterdialog.moc"
