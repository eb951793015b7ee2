#pragma once

#include <QJsonObject>
#include <QPalette>
#include <QString>
#include <QStringList>

class QWidget;

// Presentation shared by the MySQL/MariaDB plan views: their texts, the property sheet of one plan
// node, the colours of the table access types and their legend.

// A text of the plan views in the current language: every view of a plan translates in the one
// context of the result tab that holds it.
[[nodiscard]] QString explainTr(const char* text);

struct AccessTypeGroup
{
    QStringList types;
    QString light; // on a light palette
    QString dark; // on a dark palette
};

// The four access-type groups, from the cheapest lookups to full scans.
extern const QList<AccessTypeGroup> accessTypeGroups;

// A palette is dark when the lightness of its Window colour is below this.
inline constexpr int kDarkWindowLightness = 128;

// The HTML property sheet of a node's JSON object for a QTextEdit: the introductory lines, then one
// labelled paragraph per known key in a fixed order, nested query blocks and caches flattened into
// the node. Every text from the plan is escaped.
[[nodiscard]] QString planProperties(QJsonObject object, const QStringList& intro);

// The colour of an access type ("ALL", "ref", ...; the part before a "|") for the palette, as
// QColor::name() writes it; the palette's ButtonText colour for a type in no group.
[[nodiscard]] QString accessTypeColor(const QString& accessType, const QPalette& palette);

// A row of coloured chips explaining the access-type colours, a child of parent named
// "explainAccessLegend".
[[nodiscard]] QWidget* createAccessTypeLegend(QWidget* parent);
