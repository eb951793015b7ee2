#include "look/statementcount.h"

#include "settings/languageengine.h"

QString statementCountText(const languageEngine& le, quint64 kept, quint64 notKept)
{
    if (notKept == 0)
        return QString::number(kept);
    return le.sessions(QStringLiteral("queries_not_kept_str"))
        .arg(QString::number(kept), QString::number(notKept));
}

QString statementCountTip(const languageEngine& le, quint64 kept, quint64 notKept)
{
    if (notKept == 0)
        return {};
    return le.sessions(QStringLiteral("queries_not_kept_tip"))
        .arg(QString::number(kept), QString::number(notKept));
}
