#pragma once

#include "look/exportdialog.h"

#include <chrono>
#include <memory>
#include <semaphore>

// Holds an export on its thread at one step until the test opens the gate (or the gate goes), so
// that what the test does meanwhile lands while the export surely runs or surely commits.
//
//     ExportGate gate(ExportDialog::WriteStep::FirstRow);
//     dialog.setWriteGate(gate.gate());
//     ... start the export ...
//     QVERIFY(gate.reached());
//     ... act on the dialog ...
//     gate.open();
class ExportGate
{
public:
    explicit ExportGate(ExportDialog::WriteStep at) : at(at) { }
    ~ExportGate() { open(); }
    ExportGate(const ExportGate&) = delete;
    ExportGate& operator=(const ExportGate&) = delete;

    // What the dialog asks; it may outlive the gate, which opens when it goes.
    [[nodiscard]] ExportDialog::WriteGate gate() const
    {
        return [at = at, state = state](ExportDialog::WriteStep step) {
            if (step != at)
                return;
            state->reached.release();
            state->opened.acquire();
        };
    }
    // Waits until the export is held at the gate.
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
    ExportDialog::WriteStep at;
    std::shared_ptr<State> state = std::make_shared<State>();
    bool isOpen = false;
};
