#include "app/mainwindow.h"

MainWindow* MainWindow::_singleton = nullptr;
languageEngine* MainWindow::_le = nullptr;
StyleEngine* MainWindow::_se = nullptr;
Settings* MainWindow::_settings = nullptr;
MngrSessions* MainWindow::_mngr = nullptr;
QClipboard* MainWindow::_clipboard = nullptr;
QSqlDatabase MainWindow::_db;
const QString MainWindow::_version = QStringLiteral("6.1.0");

MainWindow::MainWindow(languageEngine* le, StyleEngine* se, Settings* settings, MngrSessions* mngr,
                       QClipboard* clipboard, QWidget* parent)
    : QMainWindow(parent)
{
    _le = le;
    _se = se;
    _settings = settings;
    _mngr = mngr;
    _clipboard = clipboard;
    _singleton = this;
    setWindowTitle(QStringLiteral("Tessivo"));
    resize(1024, 700);
}

MainWindow::~MainWindow()
{
    if (_singleton == this)
        _singleton = nullptr;
}

QString MainWindow::toHighlightText(const QString& text) const
{
    return text.toHtmlEscaped();
}
