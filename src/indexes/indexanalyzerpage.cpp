#include "indexes/indexanalyzerpage.h"

IndexAnalyzerPage::IndexAnalyzerPage(QWidget* parent) : QWidget(parent) { }
