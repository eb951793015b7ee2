#include "support/modaldriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QtTest/QTest>

namespace {

// Short enough that a test waits little, long enough not to spin.
constexpr int kPollMs = 10;

QString describe(QWidget* widget)
{
    QString text = QString::fromLatin1(widget->metaObject()->className()) + QStringLiteral(" \"")
        + widget->windowTitle() + QLatin1Char('"');
    if (const auto* box = qobject_cast<QMessageBox*>(widget))
        text += QStringLiteral(" icon ") + QString::number(int(box->icon())) + QStringLiteral(" \"")
            + box->text() + QLatin1Char('"');
    return text;
}

} // namespace

void failOnUnexpectedWarnings()
{
    QTest::failOnWarning(QRegularExpression(
        QStringLiteral("^(?!This plugin does not support propagateSizeHints\\(\\)$).*")));
}

ModalDriver::ModalDriver(QObject* parent) : QObject(parent)
{
    // Armed anew at each poll: a timer never fires again while its own handler runs, and a
    // dialog's action may open a modal box of its own (an Export that asks first), to be played
    // from inside the action.
    timer.setSingleShot(true);
    timer.setInterval(kPollMs);
    connect(&timer, &QTimer::timeout, this, &ModalDriver::poll);
    timer.start();
}

ModalDriver::~ModalDriver() = default;

ModalDriver& ModalDriver::expectBox(QMessageBox::Icon icon, const QString& title,
                                    const QString& text, QMessageBox::StandardButton button)
{
    Expected e;
    e.icon = icon;
    e.title = title;
    e.text = text;
    e.button = button;
    pending.append(e);
    return *this;
}

ModalDriver& ModalDriver::expectBox(QMessageBox::Icon icon, const QString& title,
                                    const QRegularExpression& text,
                                    QMessageBox::StandardButton button)
{
    Expected e;
    e.icon = icon;
    e.title = title;
    e.text = text.pattern();
    e.pattern = QRegularExpression(QRegularExpression::anchoredPattern(text.pattern()),
                                   text.patternOptions());
    e.button = button;
    pending.append(e);
    return *this;
}

ModalDriver& ModalDriver::expectDialog(const QString& title, Action action)
{
    Expected e;
    e.box = false;
    e.title = title;
    e.action = std::move(action);
    pending.append(e);
    return *this;
}

void ModalDriver::ignore(QWidget* widget)
{
    ignored.append(widget);
}

bool ModalDriver::ok() const
{
    return pending.isEmpty() && problems.isEmpty();
}

bool ModalDriver::waitDone(int timeoutMs)
{
    (void)QTest::qWaitFor([this] { return pending.isEmpty() || !problems.isEmpty(); }, timeoutMs);
    return ok();
}

QString ModalDriver::report() const
{
    QStringList lines = problems;
    for (const Expected& e : pending)
        lines.append(QStringLiteral("never shown: ")
                     + (e.box ? QStringLiteral("message box \"") + e.title + QStringLiteral("\" \"")
                                + e.text + QLatin1Char('"')
                              : QStringLiteral("dialog \"") + e.title + QLatin1Char('"')));
    return lines.join(QLatin1Char('\n'));
}

void ModalDriver::refuse(QWidget* widget, const QString& why)
{
    problems.append(why + QStringLiteral(": ") + describe(widget));
    if (auto* dialog = qobject_cast<QDialog*>(widget))
        dialog->reject();
    else
        widget->close();
}

void ModalDriver::poll()
{
    timer.start();
    QWidget* widget = QApplication::activeModalWidget();
    if (!widget || !widget->isVisible())
        return;
    const auto same = [widget](const QPointer<QWidget>& p) { return p.data() == widget; };
    if (std::any_of(ignored.cbegin(), ignored.cend(), same)
        || std::any_of(seen.cbegin(), seen.cend(), same))
        return;
    seen.append(widget);

    // A file dialog fills its view from a file-system model on a thread of its own: driving it
    // from here raced with that and could hang a test until CTest's time-out. A test hands the
    // chosen name to the call that the dialog's slot makes instead.
    if (qobject_cast<QFileDialog*>(widget)) {
        refuse(widget, QStringLiteral("a file dialog, to be replaced by the chosen name"));
        return;
    }
    if (pending.isEmpty()) {
        refuse(widget, QStringLiteral("unexpected"));
        return;
    }
    const Expected e = pending.takeFirst();
    ++handled;
    if (auto* box = qobject_cast<QMessageBox*>(widget)) {
        if (!e.box) {
            refuse(widget,
                   QStringLiteral("expected dialog \"") + e.title + QStringLiteral("\", got"));
            return;
        }
        const bool textMatches = e.pattern.pattern().isEmpty()
            ? box->text() == e.text
            : e.pattern.match(box->text()).hasMatch();
        if (box->icon() != e.icon || box->windowTitle() != e.title || !textMatches) {
            refuse(widget,
                   QStringLiteral("expected icon ") + QString::number(int(e.icon))
                       + QStringLiteral(" \"") + e.title + QStringLiteral("\" \"") + e.text
                       + QStringLiteral("\", got"));
            return;
        }
        QAbstractButton* button = box->button(e.button);
        if (!button) {
            refuse(widget,
                   QStringLiteral("no button ") + QString::number(int(e.button))
                       + QStringLiteral(" on"));
            return;
        }
        button->click();
        return;
    }
    auto* dialog = qobject_cast<QDialog*>(widget);
    if (!dialog || e.box || dialog->windowTitle() != e.title) {
        refuse(widget,
               QStringLiteral("expected ")
                   + (e.box ? QStringLiteral("message box \"") : QStringLiteral("dialog \""))
                   + e.title + QStringLiteral("\", got"));
        return;
    }
    e.action(dialog);
    if (dialog->isVisible())
        refuse(widget, QStringLiteral("the action left the dialog open"));
}
