#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class languageEngine;
class MemoryWatch;
class MngrSessions;
class NoticeBar;

// What the notice bar above the tabs says about the program's memory, as the memory watch decides:
// that memory is low (and, while it shrinks, how long new statements are still kept at the last
// minute's rate), that new statements are relayed but no longer kept (and how many so far), and
// that they are kept again. It goes by itself when memory was given back. While it shows, every
// reading brings its figures up to date; closed, it comes back only at the next of those changes,
// never for new figures alone.
class MemoryNotice : public QObject
{
    Q_OBJECT

public:
    // The bar, the language and the watch outlive the notice; mngr (may be null) counts the
    // statements not kept.
    MemoryNotice(NoticeBar* bar, const languageEngine& le, MemoryWatch* watch,
                 const MngrSessions* mngr, QObject* parent = nullptr);

    // What the bar says now, in the current language; empty when it has nothing to say.
    [[nodiscard]] QString text() const;
    // The text in the current language; a closed bar stays closed.
    void retranslate();

private:
    enum class Says { Nothing, Low, NotKept, KeptAgain };

    // Shows the bar with what it is to say from now on.
    void say(Says what);
    [[nodiscard]] QString lowText(const MemoryWatch& watch) const;

    NoticeBar* bar;
    const languageEngine& le;
    QPointer<MemoryWatch> watch;
    const MngrSessions* mngr;
    Says says = Says::Nothing;
};
