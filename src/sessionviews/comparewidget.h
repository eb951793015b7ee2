#pragma once

#include "services/appservices.h"
#include "sessionviews/sessionqueries.h"

#include <QDialog>
#include <QList>

#include <memory>

class Ui_CompareWidget;

// Sets the statements of two to five sessions side by side, one row per position, tints each
// position at which a session differs from the first, and shows the clicked cell's statement in
// full below. Built once from its own copy of the sessions; it changes nothing.
class CompareWidget : public QDialog
{
    Q_OBJECT

public:
    CompareWidget(const AppServices& services, QList<SessionQueries> sessions, const QString& title,
                  QWidget* parent = nullptr);
    ~CompareWidget() override;

    // The tint of a position at which the sessions differ (the theme's, or its default).
    [[nodiscard]] QColor differenceColor() const { return difference; }

private slots:
    void on_tableCompare_currentCellChanged(int currentRow, int currentColumn, int previousRow,
                                            int previousColumn);

private:
    std::unique_ptr<Ui_CompareWidget> ui;
    AppServices services;
    QList<SessionQueries> sessions;
    QColor difference;
};
