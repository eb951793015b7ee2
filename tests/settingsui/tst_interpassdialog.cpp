#include "settingsui/interpassdialog.h"
#include "support/modaldriver.h"

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

class tst_InterPassDialog : public QObject
{
    Q_OBJECT

private slots:
    void init() { failOnUnexpectedWarnings(); }

    void form()
    {
        InterPassDialog prompt(QStringLiteral("Password for ünïcode"));
        QCOMPARE(prompt.objectName(), QStringLiteral("InterPassDialog"));
        QCOMPARE(prompt.windowTitle(), QStringLiteral("Password for ünïcode"));
        QCOMPARE(prompt.size(), QSize(218, 69));
        QVERIFY(!(prompt.windowFlags() & Qt::WindowContextHelpButtonHint));
        auto* edit = prompt.findChild<QLineEdit*>(QStringLiteral("lineEdit"));
        QVERIFY(edit);
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        QVERIFY(edit->minimumWidth() >= 200);
        QCOMPARE(prompt.findChild<QPushButton*>(QStringLiteral("pushButton"))->text(),
                 QStringLiteral("OK"));
    }

    void answers_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("how"); // 0 OK, 1 Escape, 2 window closed
        QTest::addColumn<int>("result");
        QTest::newRow("ok empty") << "" << 0 << int(QDialog::Accepted);
        QTest::newRow("ok untrimmed") << " pass word " << 0 << int(QDialog::Accepted);
        QTest::newRow("escape") << "typed" << 1 << int(QDialog::Rejected);
        QTest::newRow("closed") << "typed" << 2 << int(QDialog::Rejected);
    }
    void answers()
    {
        QFETCH(QString, typed);
        QFETCH(int, how);
        QFETCH(int, result);
        InterPassDialog prompt(QStringLiteral("Enter it"));
        ModalDriver driver;
        driver.expectDialog(QStringLiteral("Enter it"), [&](QDialog* d) {
            QTest::keyClicks(d->findChild<QLineEdit*>(QStringLiteral("lineEdit")), typed);
            if (how == 0)
                d->findChild<QPushButton*>(QStringLiteral("pushButton"))->click();
            else if (how == 1)
                QTest::keyClick(d, Qt::Key_Escape);
            else
                d->close();
        });
        QCOMPARE(prompt.exec(), result);
        TESSIVO_VERIFY_MODALS(driver);
        if (result == QDialog::Accepted)
            QCOMPARE(prompt.password(), typed);
    }

    // The driver itself: a box nobody expected is refused and closed, never left hanging.
    void driverRefusesTheUnexpected()
    {
        ModalDriver driver;
        QMessageBox::information(nullptr, QStringLiteral("surprise"), QStringLiteral("text"));
        QVERIFY(!driver.ok());
        QVERIFY(driver.report().contains(QLatin1String("unexpected")));

        ModalDriver wrong;
        wrong.expectBox(QMessageBox::Information, QStringLiteral("title"), QStringLiteral("a"));
        QMessageBox::information(nullptr, QStringLiteral("title"), QStringLiteral("b"));
        QVERIFY(!wrong.ok());
    }
};

QTEST_MAIN(tst_InterPassDialog)
#include "tst_interpassdialog.moc"
