#include "look/tablewidgetdate.h"

TableWidgetDate::TableWidgetDate(const QString& text, int type) : QTableWidgetItem(text, type) { }

std::optional<std::pair<QDate, QTime>> TableWidgetDate::parse(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(' '));
    if (parts.size() != 2)
        return std::nullopt;
    // QDate reads "yy" as 19yy.
    const QDate date = QDate::fromString(parts.at(0), QStringLiteral("dd.MM.yy"));
    const QTime time = QTime::fromString(parts.at(1), QStringLiteral("hh:mm"));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return std::make_pair(date, time);
}

bool TableWidgetDate::operator<(const QTableWidgetItem& other) const
{
    const auto mine = parse(data(Qt::DisplayRole).toString());
    const auto theirs = parse(other.data(Qt::DisplayRole).toString());
    if (!theirs)
        return false;
    if (!mine)
        return true;
    return *mine < *theirs;
}
