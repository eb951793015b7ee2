#pragma once

#include <QObject>
#include <QString>

#include "services/memorywatch.h"

#include <functional>

class languageEngine;
class MngrSessions;
class NoticeBar;

// What the notice bar above the tabs says about the program's memory, as the memory watch decides:
// that memory is low (and, while it shrinks, how long new statements are still kept at the last
// minute's rate), that new statements are relayed but no longer kept (and how many so far), and
// that they are kept again. It goes by itself when memory was given back. The watch runs on a
// thread of its own: the notice knows of it only what its signals told. While it shows, every
// reading brings its figures up to date; closed, it comes back only at the next of those changes,
// never for new figures alone.
//
// While memory is short it says what frees memory at that moment, as the session list allows it
// (SessionList): saving the sessions that can be saved, then clearing the list, with a button for
// each; only clearing while every listed session is still open or saved already (an open session
// cannot be saved, and clearing is what lets it carry on without its statements so far); nothing
// while the list is empty. The advice follows the list at every reading.
class MemoryNotice : public QObject
{
    Q_OBJECT

public:
    // The bar and the language outlive the notice; the watch (on any thread) is only listened to;
    // mngr (may be null) counts the statements not kept.
    MemoryNotice(NoticeBar* bar, const languageEngine& le, MemoryWatch* watch,
                 const MngrSessions* mngr, QObject* parent = nullptr);

    // What the session list allows at the moment, and its actions. Without it (or a part of it)
    // the notice offers nothing of that part.
    struct SessionList
    {
        // A listed session has ended and is not saved.
        std::function<bool()> canSave;
        // The list has a session to clear.
        std::function<bool()> canClear;
        // Brings the session list forward.
        std::function<void()> show;
        // Clears the list ("Clear all").
        std::function<void()> clear;
    };
    void setSessionList(SessionList list);

    // What the bar says now, in the current language; empty when it has nothing to say.
    [[nodiscard]] QString text() const;
    // Says again what the bar says, in the current language, with the figures and the actions
    // that fit now (the session list may have changed); a closed bar stays closed.
    void refresh();

private:
    enum class Says { Nothing, Low, NotKept, KeptAgain };
    // What the notice advises doing about it.
    enum class Advice { Nothing, Clear, SaveAndClear };

    // Shows the bar with what it is to say from now on.
    void say(Says what);
    // Puts the text and the buttons of the advice into the bar.
    void show();
    [[nodiscard]] Advice advice() const;
    [[nodiscard]] QString adviceText(Advice advice) const;
    [[nodiscard]] QString lowText() const;

    // What the watch told last.
    struct Told
    {
        MemoryReading reading;
        qint64 secondsToStop = -1;
        bool low = false;
        bool keeping = true;
    };

    NoticeBar* bar;
    const languageEngine& le;
    bool watched = false;
    Told told;
    const MngrSessions* mngr;
    SessionList sessions;
    Says says = Says::Nothing;
};
