#pragma once

#include <QColor>
#include <QMap>
#include <QObject>
#include <QString>

class QPushButton;

// The colour theme: decides light or dark, reads the chosen variant of theme/kelda/theme.xml into
// its maps and, once at start-up, turns it into the application's style, palette, colour
// properties ("orvo_color_" + key) and the highlighter's CSS ("orvo_sql_css").
class StyleEngine : public QObject
{
    Q_OBJECT

public:
    // themeFile replaces theme/kelda/theme.xml beside the program (tests use it).
    explicit StyleEngine(QObject* parent = nullptr, const QString& themeFile = QString());

    void loadTheme(const QString& mode);
    void applyApplicationTheme(const QString& mode);

    [[nodiscard]] static QColor uiColor(const QString& key, const QColor& fallback);
    // The theme's link colour ("link_txt_clr"), which tables use for their numbers of rows.
    [[nodiscard]] static QColor linkColor();
    // The theme word the application was last styled with by applyApplicationTheme; empty before.
    // The views take their colours once, so a theme chosen later shows after the next start.
    [[nodiscard]] static QString appliedTheme();
    static void styleActionButton(QPushButton* button);

    // The theme file in use: the one given to the constructor, else the one beside the program.
    [[nodiscard]] QString themeFilePath() const;

    bool dark = false;
    QMap<QString, QString> statistics_graph;
    QMap<QString, QString> statistics_mini_graph;
    QMap<QString, QString> session_tab;
    QMap<QString, QString> sessions_tab;
    QMap<QString, QString> sql_tab;
    QMap<QString, QString> general;

private:
    [[nodiscard]] QMap<QString, QString>* sectionMap(const QString& name);

    QString themeFile;
};
