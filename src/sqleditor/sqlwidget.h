#pragma once

#include <QWidget>

// An SQL editor tab. Only its type exists so far: the main window recognises editor tabs by it.
class SqlWidget : public QWidget
{
    Q_OBJECT

public:
    explicit SqlWidget(QWidget* parent = nullptr);
};
