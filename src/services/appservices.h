#pragma once

class languageEngine;
class StyleEngine;
class Settings;
class MngrSessions;
class QClipboard;
class StatementHighlighter;
class WorkerThreads;
class MemoryWatch;

// The program's shared services, created by main() before the main window and handed down to every
// object that needs one of them: views keep a copy (it is a handful of pointers). It owns nothing;
// main() keeps each service alive until the window and every view built from it are gone.
struct AppServices
{
    languageEngine* le = nullptr;
    StyleEngine* se = nullptr;
    Settings* settings = nullptr;
    MngrSessions* mngr = nullptr;
    QClipboard* clipboard = nullptr;
    // The statements' one-line highlighted HTML and its style sheet, shared by every table; a view
    // given none highlights through its own code viewer.
    StatementHighlighter* highlighter = nullptr;
    // The worker threads that shut-down stops and waits for; without it a view's thread is only
    // asked to stop when the view goes.
    WorkerThreads* workers = nullptr;
    // Says when captured sessions leave the machine short of memory; without it nothing is told.
    MemoryWatch* memoryWatch = nullptr;
};
