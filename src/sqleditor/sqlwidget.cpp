#include "sqleditor/sqlwidget.h"

SqlWidget::SqlWidget(QWidget* parent) : QWidget(parent) { }
