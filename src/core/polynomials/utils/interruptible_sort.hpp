// interruptible_sort.hpp: sorting a long array while polling for a stop.
//
// Short arrays (below kSortBlock elements) are one std::sort. Longer ones are
// sorted in blocks of kSortBlock, then merged pairwise through a buffer, run
// lengths doubling, with `interrupted()` polled after every block and every
// kSortBlock merged elements: a sort of 10^7 terms answers a stop within a
// millisecond or so, at the cost of one extra array.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace tessarin {

inline constexpr std::size_t kSortBlock = std::size_t{1} << 15;

template <typename T, typename Less, typename Interrupt>
Status interruptible_sort(std::vector<T>& values, Less less, Interrupt&& interrupted) {
    const std::size_t n = values.size();
    if (n <= kSortBlock) {
        std::sort(values.begin(), values.end(), less);
        return {};
    }
    for (std::size_t at = 0; at < n; at += kSortBlock) {
        const auto first = values.begin() + static_cast<std::ptrdiff_t>(at);
        std::sort(first, first + static_cast<std::ptrdiff_t>(std::min(kSortBlock, n - at)), less);
        TESSARIN_CHECK(interrupted());
    }
    std::vector<T> buffer(n);
    std::vector<T>* from = &values;
    std::vector<T>* to = &buffer;
    std::size_t since_poll = 0;
    for (std::size_t run = kSortBlock; run < n; run *= 2) {
        for (std::size_t start = 0; start < n; start += 2 * run) {
            std::size_t i = start, middle = std::min(start + run, n), j = middle, end = std::min(start + 2 * run, n);
            std::size_t out = start;
            while (i < middle && j < end) {
                // Ties take the left run first: the merge is stable.
                (*to)[out++] = less((*from)[j], (*from)[i]) ? std::move((*from)[j++]) : std::move((*from)[i++]);
                if (++since_poll == kSortBlock) {
                    since_poll = 0;
                    TESSARIN_CHECK(interrupted());
                }
            }
            while (i < middle) (*to)[out++] = std::move((*from)[i++]);
            while (j < end) (*to)[out++] = std::move((*from)[j++]);
        }
        std::swap(from, to);
    }
    if (from != &values) values = std::move(*from);
    return {};
}

}  // namespace tessarin
