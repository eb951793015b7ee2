#pragma once

#include <QString>
#include <QtGlobal>

class languageEngine;

// How a session's number of statements is written wherever it is shown (the session list, the
// archive panel, a session's tab), so that statements relayed but not kept while memory was short
// are never left out: "10", or "10 (+10 not kept)" with a tooltip that says what that means.

// The count of `kept` statements, with `notKept` beside it when there are any.
[[nodiscard]] QString statementCountText(const languageEngine& le, quint64 kept, quint64 notKept);
// What the count's tooltip says of statements not kept; empty when there are none.
[[nodiscard]] QString statementCountTip(const languageEngine& le, quint64 kept, quint64 notKept);
