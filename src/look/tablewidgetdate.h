#pragma once

#include <QDate>
#include <QTableWidgetItem>
#include <QTime>

#include <optional>
#include <utility>

// A cell holding a date in the form "dd.MM.yy hh:mm" that sorts chronologically. Two-digit years
// mean 19yy, so texts of one century keep their order. Unreadable texts sort before every date and
// are equal among themselves.
class TableWidgetDate : public QTableWidgetItem
{
public:
    TableWidgetDate(const QString& text, int type);
    bool operator<(const QTableWidgetItem& other) const override;

    // The calendar date and wall-clock time of a date cell text, or nothing when it does not
    // read. Never a local-time instant: a wall-clock time that a time-zone change skips still
    // sorts between its neighbours, whatever the machine's zone.
    [[nodiscard]] static std::optional<std::pair<QDate, QTime>> parse(const QString& text);
};
