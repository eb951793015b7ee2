#pragma once

#include <QMainWindow>
#include <QSqlDatabase>
#include <QString>

class QClipboard;
class languageEngine;
class MngrSessions;
class Settings;
class StyleEngine;

// The main window keeps the program's shared instances; every subsystem reaches them through
// these static members.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow(languageEngine* le, StyleEngine* se, Settings* settings, MngrSessions* mngr,
               QClipboard* clipboard, QWidget* parent = nullptr);
    ~MainWindow() override;

    // One line of highlighted rich text for a table cell; the text itself is unchanged.
    [[nodiscard]] QString toHighlightText(const QString& text) const;

    static MainWindow* _singleton;
    static languageEngine* _le;
    static StyleEngine* _se;
    static Settings* _settings;
    static MngrSessions* _mngr;
    static QClipboard* _clipboard;
    static QSqlDatabase _db;
    static const QString _version;
    static constexpr int _bits = 64;
};
