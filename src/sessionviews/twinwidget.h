#pragma once

#include <QDialog>
#include <QList>
#include <QModelIndex>
#include <QString>

#include <memory>

#include "services/appservices.h"

class SessionData;
class Ui_TwinWidget;

// One group of statements of a session with exactly the same text.
struct TwinElement
{
    QString query; // as captured, not trimmed
    QString numbers; // 1-based positions in the session, increasing, joined by ", "
    int count = 0;
};

// The statements of a session grouped by exact text (case, blanks and all), in the order of each
// text's first occurrence. A hash from text to group keeps it linear in the number of
// statements, however many distinct texts there are.
[[nodiscard]] QList<TwinElement> groupTwins(const SessionData& data);

// A modal dialog listing the statements of one session that were sent more than once: the text,
// how often, and at which positions, most repeated first, with the whole statement below. It
// reads the session once, when it is built.
class TwinWidget : public QDialog
{
    Q_OBJECT

public:
    // data must not be null.
    TwinWidget(const AppServices& services, SessionData* data, QString title, QString queryHeader,
               QString countHeader, QString numbersHeader, QWidget* parent = nullptr);
    ~TwinWidget() override;

    // The number of repeated texts (rows of the table).
    [[nodiscard]] int count() const;

private slots:
    void onSelectRowQuery(int curRow, int curCol, int preRow, int preCol);
    void showData(const QModelIndex& index);

private:
    std::unique_ptr<Ui_TwinWidget> ui;
    AppServices services;
    SessionData* data;
    QList<TwinElement> groups;
};
