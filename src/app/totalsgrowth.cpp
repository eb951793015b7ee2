#include "app/totalsgrowth.h"

TotalsGrowth::Growth TotalsGrowth::next(const Totals& totals)
{
    Growth growth;
    for (int i = 0; i < kTotals; ++i) {
        const auto at = static_cast<std::size_t>(i);
        if (totals[at] >= previous[at])
            growth[at] = totals[at] - previous[at];
        previous[at] = totals[at];
    }
    return growth;
}
