// The comment dialog: shows the comment for editing and hands the text back as typed.
#include "sessionviews/commentdialog.h"
#include "support/modaldriver.h"

#include "sessions/sessionarchive.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

class tst_CommentDialog : public QObject
{
    Q_OBJECT

    // Pastes as the user does, through the clipboard.
    static void paste(CommentEdit* edit, const QString& text)
    {
        QGuiApplication::clipboard()->setText(text);
        edit->paste();
    }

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
        QCOMPARE(dialog.findChild<CommentEdit*>(QStringLiteral("textEdit"))->toPlainText(), start);
        QCOMPARE(dialog.getTextComment(), start);
        dialog.findChild<CommentEdit*>(QStringLiteral("textEdit"))->setPlainText(typed);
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
        QVERIFY(dialog.findChild<CommentEdit*>(QStringLiteral("textEdit"))->tabChangesFocus());
        QCOMPARE(dialog.findChild<CommentEdit*>(QStringLiteral("textEdit"))->maximumHeight(), 120);
        QCOMPARE(
            dialog.findChild<CommentEdit*>(QStringLiteral("textEdit"))->horizontalScrollBarPolicy(),
            Qt::ScrollBarAlwaysOff);
    }

    // The dialog had no label: a bare text box under the title.
    void labelSaysWhatTheTextIsFor()
    {
        CommentDialog dialog(QStringLiteral("Comment"), QString());
        QLabel* label = dialog.findChild<QLabel*>(QStringLiteral("label"));
        QVERIFY(label);
        QCOMPARE(label->buddy(), dialog.findChild<CommentEdit*>(QStringLiteral("textEdit")));
        dialog.setLabelText(QStringLiteral("Comment on session 0000042:"));
        QCOMPARE(label->text(), QStringLiteral("Comment on session 0000042:"));
        dialog.show();
        QVERIFY(label->isVisible());
        QVERIFY(label->geometry().bottom()
                < dialog.findChild<CommentEdit*>(QStringLiteral("textEdit"))->geometry().top());
    }

    // The comment is as long as the archive keeps: typing stops there, and a paste goes in as
    // far as there is room.
    void textIsLimited_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("inserted");
        QTest::addColumn<QString>("result");
        QTest::newRow("fits") << "ab"
                              << "cd"
                              << "abcd";
        QTest::newRow("up to the limit") << "abc"
                                         << "de"
                                         << "abcde";
        QTest::newRow("cut at the limit") << "abc"
                                          << "defgh"
                                          << "abcde";
        QTest::newRow("full") << "abcde"
                              << "f"
                              << "abcde";
        QTest::newRow("long start cut") << "abcdefgh"
                                        << "x"
                                        << "abcde";
    }
    void textIsLimited()
    {
        QFETCH(QString, start);
        QFETCH(QString, inserted);
        QFETCH(QString, result);
        CommentDialog dialog(QStringLiteral("Comment"), QString());
        CommentEdit* edit = dialog.findChild<CommentEdit*>(QStringLiteral("textEdit"));
        edit->setMaxLength(5);
        edit->setLimitedText(start);
        edit->moveCursor(QTextCursor::End);
        paste(edit, inserted);
        QCOMPARE(dialog.getTextComment(), result);

        edit->setLimitedText(start);
        edit->moveCursor(QTextCursor::End);
        QTest::keyClicks(edit, inserted);
        QCOMPARE(dialog.getTextComment(), result);
        // A line break is a character like any other.
        if (result.size() == 5) {
            QTest::keyClick(edit, Qt::Key_Return);
            QCOMPARE(dialog.getTextComment(), result);
        }
    }

    void limitIsTheArchives()
    {
        const QString megabytes(2 * 1024 * 1024, QLatin1Char('m'));
        CommentDialog dialog(QStringLiteral("Comment"), megabytes);
        QCOMPARE(dialog.findChild<CommentEdit*>(QStringLiteral("textEdit"))->maxLength(),
                 kMaxCommentChars);
        QCOMPARE(dialog.getTextComment(), megabytes.left(kMaxCommentChars));
        dialog.findChild<CommentEdit*>(QStringLiteral("textEdit"))->clear();
        paste(dialog.findChild<CommentEdit*>(QStringLiteral("textEdit")), megabytes);
        QCOMPARE(dialog.getTextComment().size(), kMaxCommentChars);
        // Replacing a selection makes room for what replaces it.
        dialog.findChild<CommentEdit*>(QStringLiteral("textEdit"))->selectAll();
        paste(dialog.findChild<CommentEdit*>(QStringLiteral("textEdit")), QStringLiteral("new"));
        QCOMPARE(dialog.getTextComment(), QStringLiteral("new"));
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
        dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))
            ->button(QDialogButtonBox::StandardButton(button))
            ->click();
        QCOMPARE(dialog.result(), result);
        QVERIFY(!dialog.isVisible());
    }
};

QTEST_MAIN(tst_CommentDialog)
#include "tst_commentdialog.moc"
