#pragma once

class languageEngine;
class StyleEngine;
class Settings;
class MngrSessions;
class QClipboard;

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
};
