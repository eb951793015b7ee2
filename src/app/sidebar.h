#pragma once

#include <QFrame>
#include <QIcon>
#include <QString>

// The main window's column of tool buttons. It keeps its own colours in every theme (the theme
// file's sidebar keys, with dark defaults) and draws its buttons' icons from that palette, so a
// light theme never leaves light icons on its dark background.
class Sidebar : public QFrame
{
    Q_OBJECT

public:
    explicit Sidebar(QWidget* parent = nullptr);

    // Makes each tool button in the sidebar checkable and gives it the icon its "orvoIcon"
    // property names ("name", or "name|name when checked"). The form adds the buttons after the
    // sidebar exists, so the window calls this once its form is set up.
    void setUpButtons();

    // The icon `name` in the sidebar's colours.
    [[nodiscard]] QIcon icon(const QString& name) const;
};
