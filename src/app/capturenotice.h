#pragma once

#include <QString>

class languageEngine;

// Texts about a session whose statements cannot be captured. A session's capture status is either
// the stable name of a reason the MySQL analyser stopped for (its text comes from the language
// files) or a PostgreSQL observer's own reason, shown as it came.

// The heading, the reason and what to do, one per line: for the start page.
[[nodiscard]] QString captureNotice(const languageEngine& le, const QString& status);
// The heading and the reason: for the session list's tooltips.
[[nodiscard]] QString captureStatusTip(const languageEngine& le, const QString& status);
