#pragma once

#include <QObject>

#include <cstddef>
#include <deque>
#include <functional>

class QTimer;

// What a collector does with what its relay hands over (batches of statements, a login, a
// database change, the end), run in the order it came and in slices of its thread's time. While
// this thread has spent kSliceMs of the current kWindowMs on such work (every intake's together),
// what comes waits for a later turn of the event loop: a load that floods the capture is taken in
// a slice at a time, and the window answers its user in between. What waits holds its batches'
// capture tickets, so the capture budget bounds it and the relays count what does not fit as not
// kept; nothing relayed waits for it.
class CaptureIntake : public QObject
{
    Q_OBJECT

public:
    static constexpr int kSliceMs = 40;
    static constexpr int kWindowMs = 50;

    explicit CaptureIntake(QObject* parent = nullptr);
    ~CaptureIntake() override;

    // Runs `work` now when this thread's slice has time left and nothing of this intake waits;
    // else after what waits. Work still waiting when the intake goes is dropped with it.
    void submit(std::function<void()> work);
    [[nodiscard]] std::size_t waitingCount() const { return waiting.size(); }
    // Work waiting in every intake of the calling thread.
    [[nodiscard]] static std::size_t waitingOnThisThread();

private:
    void drain();
    void drainLater();

    std::deque<std::function<void()>> waiting;
    QTimer* later;
};
