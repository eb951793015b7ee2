#pragma once

#include <QWidget>

// An index-analyser tab. Only its type exists so far: the main window recognises index tabs by
// it.
class IndexAnalyzerPage : public QWidget
{
    Q_OBJECT

public:
    explicit IndexAnalyzerPage(QWidget* parent = nullptr);
};
