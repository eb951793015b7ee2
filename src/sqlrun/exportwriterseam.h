#pragma once

#include <functional>

// A seam of the export writer for tests: steps where an export, on whatever thread writes it,
// asks a gate set by the test before it goes on. Set before an export starts and removed once it
// has ended; never changed while one runs.
namespace exportseam {

enum class Step {
    // The target is open (a file written in place is emptied, its content kept) and the first
    // row is about to be written.
    FirstRow,
    // The export is whole and its file is about to take its name (a cancel is too late).
    Committing,
};

// True to go on. False leaves the export at once where it is, as a program killed there would
// leave it: nothing is put back or removed.
using Gate = std::function<bool(Step step)>;

void setGate(Gate gate);

} // namespace exportseam
