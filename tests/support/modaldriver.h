#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class QDialog;
class QWidget;

// Plays the user for the modal boxes a test expects. While it lives it watches the active modal
// widget (also from inside the nested event loops that exec() runs). Each one must match the next
// expectation in order: a message box is checked for its icon, title and text and the given
// button is pressed; any other dialog is checked for its title and handed to the test's action,
// which must close it (a box the action opens meanwhile is played too, as the next expectation).
// A modal widget that matches no expectation is recorded as a problem and
// closed, so a wrong path never hangs the test. A file dialog is always refused: a test passes the
// chosen file name to the call that the dialog's slot makes.
//
//     ModalDriver driver;
//     driver.expectBox(QMessageBox::Question, "Delete", "Delete 'x'?", QMessageBox::Yes);
//     btnDelete->click();
//     TESSIVO_VERIFY_MODALS(driver);
class ModalDriver : public QObject
{
    Q_OBJECT

public:
    using Action = std::function<void(QDialog*)>;

    explicit ModalDriver(QObject* parent = nullptr);
    ~ModalDriver() override;

    ModalDriver& expectBox(QMessageBox::Icon icon, const QString& title, const QString& text,
                           QMessageBox::StandardButton button = QMessageBox::Ok);
    // For texts that carry words of a client library: the whole text must match the pattern.
    ModalDriver& expectBox(QMessageBox::Icon icon, const QString& title,
                           const QRegularExpression& text,
                           QMessageBox::StandardButton button = QMessageBox::Ok);
    ModalDriver& expectDialog(const QString& title, Action action);
    // A modal widget of the test's own (the dialog under test run with exec()) is left alone.
    void ignore(QWidget* widget);

    // Every expectation met and nothing unexpected seen.
    [[nodiscard]] bool ok() const;
    // Waits (running the event loop) until every expectation was met or a problem was seen.
    [[nodiscard]] bool waitDone(int timeoutMs = 10000);
    [[nodiscard]] QString report() const;
    [[nodiscard]] int handledCount() const { return handled; }

private:
    void poll();
    void refuse(QWidget* widget, const QString& why);

    struct Expected
    {
        bool box = true;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString title;
        QString text;
        QRegularExpression pattern; // used instead of text when valid and not empty
        QMessageBox::StandardButton button = QMessageBox::Ok;
        Action action;
    };

    QTimer timer;
    QList<Expected> pending;
    QList<QPointer<QWidget>> ignored;
    QList<QPointer<QWidget>> seen;
    QStringList problems;
    int handled = 0;
};

// Makes every warning of the running test function fail it (a form slot that found no widget, a
// connection still in use), except the offscreen platform's note on each window it shows.
void failOnUnexpectedWarnings();

#define TESSIVO_VERIFY_MODALS(driver) QVERIFY2((driver).ok(), qPrintable((driver).report()))
#define TESSIVO_WAIT_MODALS(driver, timeoutMs)                                                     \
    QVERIFY2((driver).waitDone(timeoutMs), qPrintable((driver).report()))
