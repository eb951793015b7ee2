#pragma once

#include <QMetaType>

// What a new SQL editor tab does with the captured statement it opens with. A captured statement
// is not what the user typed: the tab runs it only when nothing can change data (see
// SqlWidget::runCaptured).
enum class EditorCommand {
    None, // only show it
    Execute,
    Explain,
};

Q_DECLARE_METATYPE(EditorCommand)
