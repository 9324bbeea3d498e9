// term_sparsity_steps.hpp: the blocks of each step of term sparsity, as a
// relaxation keeps them (SdpRelaxation::term_sparsity_steps), and their text.
//
// A relaxation split by term sparsity or sign symmetries
// (relaxations/term_sparse_relaxation.hpp) records, for every step of the
// iteration up to the one asked for, the sizes of the blocks of each of its
// matrices: the moment matrices first, then the localising matrices of the
// operator equalities and of the inequalities, in the order of the build.
// With sign symmetries alone there is one step (the sign classes).
//
// The text counts the blocks of a step by size, largest first, "size x count"
// as the repr of a split relaxation writes its PSD blocks:
//   "1: 6 x 2, 3 x 40, 1 (43 blocks); 2: 10, 6 x 5, 1 (7 blocks)"
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tessarin {

struct TermSparsityStep {
    std::vector<std::vector<std::uint32_t>> sizes;  // per matrix, the sizes of its blocks
    std::size_t support = 0;                        // moments in the support after the step
};

// The steps as text (above); `times` joins a size and its count (" x ", or
// " &#215; " in HTML). At most `max_sizes` distinct sizes a step are written,
// then an ellipsis.
inline std::string term_sparsity_steps_text(const std::vector<TermSparsityStep>& steps, std::string_view times = " x ",
                                            std::size_t max_sizes = 8) {
    std::string out;
    for (std::size_t k = 0; k < steps.size(); ++k) {
        std::map<std::uint32_t, std::size_t, std::greater<>> counts;
        std::size_t blocks = 0;
        for (const auto& sizes : steps[k].sizes)
            for (auto size : sizes) {
                ++counts[size];
                ++blocks;
            }
        if (k != 0) out.append("; ");
        out.append(std::to_string(k + 1));
        out.append(": ");
        std::size_t shown = 0;
        for (const auto& [size, count] : counts) {
            if (shown == max_sizes) {
                out.append(", ...");
                break;
            }
            if (shown++ != 0) out.append(", ");
            out.append(std::to_string(size));
            if (count > 1) {
                out.append(times);
                out.append(std::to_string(count));
            }
        }
        out.append(" (");
        out.append(std::to_string(blocks));
        out.append(blocks == 1 ? " block)" : " blocks)");
    }
    return out;
}

}  // namespace tessarin
