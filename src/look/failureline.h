#pragma once

class QLabel;
class QString;

// The line above a statement viewer (the flow's preview, a session tab's viewer) that says why the
// shown statement failed, as statementErrorText words it: in the theme's error colour, and hidden
// for an empty text, never wider than its layout gives it, with the whole text in its tooltip.
// The statement itself stays in the viewer as it was sent, so that copying or
// running it again takes nothing else.
void showFailureLine(QLabel* label, const QString& failure);
