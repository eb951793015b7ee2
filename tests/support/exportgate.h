#pragma once

#include "sqlrun/exportwriterseam.h"

#include <chrono>
#include <memory>
#include <semaphore>

// Holds every export on its thread at one step until the test opens the gate (or the gate goes),
// so that what the test does meanwhile lands while the export surely runs or surely commits. Set
// at the writer's seam while it lives: one gate at a time, made before the export starts and gone
// once it has ended.
//
//     ExportGate gate(exportseam::Step::FirstRow);
//     ... start the export ...
//     QVERIFY(gate.reached());
//     ... act on the dialog ...
//     gate.open();
//
// A gate that kills leaves the export at its step as a program killed there would leave it.
class ExportGate
{
public:
    enum class At { Hold, Kill };

    explicit ExportGate(exportseam::Step at, At what = At::Hold)
    {
        exportseam::setGate([at, what, state = state](exportseam::Step step) {
            if (step != at)
                return true;
            state->reached.release();
            if (what == At::Kill)
                return false;
            state->opened.acquire();
            return true;
        });
    }
    ~ExportGate()
    {
        open();
        exportseam::setGate({});
    }
    ExportGate(const ExportGate&) = delete;
    ExportGate& operator=(const ExportGate&) = delete;

    // Waits until the export is at the gate.
    [[nodiscard]] bool reached(std::chrono::milliseconds within = std::chrono::seconds(30))
    {
        return state->reached.try_acquire_for(within);
    }
    // Lets the export go on; it passes freely from then on.
    void open()
    {
        if (!isOpen)
            state->opened.release(1 << 20);
        isOpen = true;
    }

private:
    struct State
    {
        std::counting_semaphore<> reached {0};
        std::counting_semaphore<> opened {0};
    };
    std::shared_ptr<State> state = std::make_shared<State>();
    bool isOpen = false;
};
