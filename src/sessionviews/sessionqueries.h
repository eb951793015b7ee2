#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One session as the comparison sees it: the id text shown for it (seven digits, zero-padded) and
// the SQL texts of its statements exactly as captured, in statement order.
struct SessionQueries
{
    QString id;
    QStringList queries;
};
