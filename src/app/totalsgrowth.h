#pragma once

#include <array>
#include <optional>

// How much each of the profiler's running totals (statements, kB received, kB sent) grew since
// the last tick, for its statistics card. A total below its previous value (the totals were
// cleared) gives no growth rather than a negative rate, and the next tick counts from it.
class TotalsGrowth
{
public:
    static constexpr int kTotals = 3;
    using Totals = std::array<double, kTotals>;
    using Growth = std::array<std::optional<double>, kTotals>;

    // The growth of each total since the previous call (since 0 for the first); the totals are
    // kept for the next call.
    [[nodiscard]] Growth next(const Totals& totals);

private:
    Totals previous {};
};
