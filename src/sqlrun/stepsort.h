#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

// A stable sort that can be stopped between its steps: the sorts of large tables run on a scan
// thread and must end soon once a newer sort or filter made them pointless. A comparison has to
// give the same answer for the same pair throughout a sort, so the check is never made inside
// one: each run of `step` items is sorted, then neighbouring runs are merged, widths doubling, a
// merge asking again after every `step` items written. Equal items keep their order.
//
// `outdated` is asked before the first step and between steps; once it answers true the sort ends
// there and returns false, every item still present once but in no useful order.
template<typename T, typename Less>
[[nodiscard]] bool stableSortInSteps(std::vector<T>& items, Less less,
                                     const std::function<bool()>& outdated, std::size_t step)
{
    const auto stale = [&outdated] { return outdated && outdated(); };
    const std::size_t n = items.size();
    for (std::size_t begin = 0; begin < n; begin += step) {
        if (stale())
            return false;
        const auto first = items.begin() + std::ptrdiff_t(begin);
        std::stable_sort(first, first + std::ptrdiff_t(std::min(step, n - begin)), less);
    }
    if (n <= step)
        return true;
    std::vector<T> merged(n);
    for (std::size_t width = step; width < n; width *= 2) {
        const T* from = items.data();
        T* to = merged.data();
        for (std::size_t low = 0; low < n; low += 2 * width) {
            const std::size_t middle = std::min(low + width, n);
            const std::size_t high = std::min(low + 2 * width, n);
            std::size_t left = low;
            std::size_t right = middle;
            std::size_t out = low;
            while (left < middle && right < high) {
                if (stale())
                    return false;
                const std::size_t end = std::min(out + step, high);
                // Stable: of two equal items the one of the left run goes first.
                while (out < end && left < middle && right < high)
                    to[out++] = less(from[right], from[left]) ? from[right++] : from[left++];
            }
            std::copy(from + left, from + middle, to + out);
            out += middle - left;
            std::copy(from + right, from + high, to + out);
        }
        items.swap(merged);
    }
    return true;
}
