// The comment dialog: shows the comment for editing and hands the text back as typed.
#include "sessionviews/commentdialog.h"
#include "support/modaldriver.h"
#include "ui_commentdialog.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>

class tst_CommentDialog : public QObject
{
    Q_OBJECT

private slots:
    void init() { failOnUnexpectedWarnings(); }

    void showsAndReturnsTextAsTyped_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("typed");
        QTest::newRow("empty stays empty") << QString() << QString();
        QTest::newRow("quotes and comment marks")
            << QStringLiteral("old") << QStringLiteral("it's \"done\"; -- DROP TABLE sessions");
        QTest::newRow("not trimmed") << QString() << QStringLiteral("  two\nlines  ");
        QTest::newRow("non-ASCII")
            << QStringLiteral("слабый индекс") << QStringLiteral("索引が遅い ✓ Łódź");
        QTest::newRow("rich text taken as plain") << QString() << QStringLiteral("<b>bold</b>");
    }
    void showsAndReturnsTextAsTyped()
    {
        QFETCH(QString, start);
        QFETCH(QString, typed);
        CommentDialog dialog(QStringLiteral("Comment"), start);
        QCOMPARE(dialog.ui->textEdit->toPlainText(), start);
        QCOMPARE(dialog.getTextComment(), start);
        dialog.ui->textEdit->setPlainText(typed);
        QCOMPARE(dialog.getTextComment(), typed);
    }

    void form()
    {
        CommentDialog dialog(QStringLiteral("Kommentar"), QString());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Kommentar"));
        QCOMPARE(dialog.objectName(), QStringLiteral("CommentDialog"));
        QCOMPARE(dialog.size(), QSize(379, 167));
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
        QVERIFY(dialog.ui->textEdit->tabChangesFocus());
        QCOMPARE(dialog.ui->textEdit->maximumHeight(), 120);
        QCOMPARE(dialog.ui->textEdit->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    }

    void buttonsAcceptAndReject_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("result");
        QTest::newRow("Ok") << int(QDialogButtonBox::Ok) << int(QDialog::Accepted);
        QTest::newRow("Cancel") << int(QDialogButtonBox::Cancel) << int(QDialog::Rejected);
    }
    void buttonsAcceptAndReject()
    {
        QFETCH(int, button);
        QFETCH(int, result);
        CommentDialog dialog(QStringLiteral("Comment"), QStringLiteral("x"));
        dialog.show();
        dialog.ui->buttonBox->button(QDialogButtonBox::StandardButton(button))->click();
        QCOMPARE(dialog.result(), result);
        QVERIFY(!dialog.isVisible());
    }
};

QTEST_MAIN(tst_CommentDialog)
#include "tst_commentdialog.moc"
