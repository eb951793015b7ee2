#include "sessionviews/archivewidget.h"

ArchiveWidget::ArchiveWidget(QWidget* parent) : QWidget(parent) { }

void ArchiveWidget::changeLanguage() { }
