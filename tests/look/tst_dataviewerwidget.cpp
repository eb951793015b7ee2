#include "look/dataviewerwidget.h"
#include "looktestsupport.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

class tst_DataViewerWidget : public QObject
{
    Q_OBJECT

    std::unique_ptr<SharedInstances> shared;

private slots:
    void initTestCase()
    {
        shared = std::make_unique<SharedInstances>();
        QTest::failOnWarning(QRegularExpression(QStringLiteral("connectSlotsByName")));
    }
    void cleanupTestCase() { shared.reset(); }

    void showsTextWithTexts()
    {
        DataViewerWidget viewer(shared->le.get(), shared->clipboard(),
                                QStringLiteral("SELECT 1\nFROM dual"));
        QCOMPARE(viewer.objectName(), QStringLiteral("DataViewerWidget"));
        QCOMPARE(viewer.windowTitle(), shared->le->session(QStringLiteral("data_title")));
        QVERIFY(viewer.windowTitle() != QLatin1String("no_translate"));
        QVERIFY(!(viewer.windowFlags() & Qt::WindowContextHelpButtonHint));
        auto* copy = viewer.findChild<QPushButton*>(QStringLiteral("btnCopy"));
        QVERIFY(copy);
        QCOMPARE(copy->toolTip(), shared->le->session(QStringLiteral("copy_to_clipboard")));
        QVERIFY(!copy->icon().isNull());
        QVERIFY(copy->text().isEmpty());
        auto* text = viewer.findChild<QPlainTextEdit*>(QStringLiteral("dataViewer"));
        QVERIFY(text);
        QVERIFY(text->isReadOnly());
        QCOMPARE(text->toPlainText(), QStringLiteral("SELECT 1\nFROM dual"));
    }

    void copiesWholeText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("several lines") << QStringLiteral("a\nb\tc\n");
    }
    void copiesWholeText()
    {
        QFETCH(QString, text);
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        DataViewerWidget viewer(shared->le.get(), shared->clipboard(), text);
        auto* edit = viewer.findChild<QPlainTextEdit*>(QStringLiteral("dataViewer"));
        // A partial selection does not narrow what is copied.
        QTextCursor cursor = edit->textCursor();
        cursor.setPosition(0);
        cursor.setPosition(text.isEmpty() ? 0 : 1, QTextCursor::KeepAnchor);
        edit->setTextCursor(cursor);
        viewer.findChild<QPushButton*>(QStringLiteral("btnCopy"))->click();
        QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Clipboard), text);
    }
};

QTEST_MAIN(tst_DataViewerWidget)
#include "tst_dataviewerwidget.moc"
