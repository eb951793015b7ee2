#pragma once

#include <QWidget>

// The saved-sessions panel. Only its type exists so far: the main window recognises archive tabs
// by it.
class ArchiveWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ArchiveWidget(QWidget* parent = nullptr);

public slots:
    // Re-applies the panel's texts after a language switch.
    void changeLanguage();
};
