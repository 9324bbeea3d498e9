// merge_btreemaps.hpp: the sum and difference of two sorted term maps in one
// linear walk.
//
// Both operands are walked in ascending monomial order at the same time. A
// monomial held by one side only yields rule(a, 0) or rule(0, b) (so a
// difference gives -b for a right-only term); a monomial held by both yields
// rule(a, b). A candidate that is exactly zero is dropped (NaN is kept), so
// x - x is empty and a zero coefficient of either operand disappears. The
// output is sorted because the walk is.
#pragma once

#include <span>
#include <vector>

#include "common/complex.hpp"
#include "common/log.hpp"
#include "polynomials/term.hpp"
#include "polynomials/traits.hpp"

namespace tessarin {

template <typename M, Coefficient R, Coefficient A, Coefficient B, typename Rule>
std::vector<PolynomialTerm<M, R>> merge_btreemaps(std::span<const PolynomialTerm<M, A>> left,
                                                  std::span<const PolynomialTerm<M, B>> right, Rule rule) {
    std::vector<PolynomialTerm<M, R>> out;
    out.reserve(left.size() + right.size());
    const R zero{};
    auto emit = [&out](const M& monomial, R value) {
        if (!is_exact_zero(value)) out.push_back({monomial, value});
    };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < left.size() && j < right.size()) {
        const auto order = left[i].monomial <=> right[j].monomial;
        if (order < 0) {
            emit(left[i].monomial, rule(to_coefficient<R>(left[i].coefficient), zero));
            ++i;
        } else if (order > 0) {
            emit(right[j].monomial, rule(zero, to_coefficient<R>(right[j].coefficient)));
            ++j;
        } else {
            TESSARIN_LOG(MergeBtreemaps, Trace, "Key collision in merge_btreemaps, aggregating values.");
            emit(left[i].monomial,
                 rule(to_coefficient<R>(left[i].coefficient), to_coefficient<R>(right[j].coefficient)));
            ++i;
            ++j;
        }
    }
    for (; i < left.size(); ++i) emit(left[i].monomial, rule(to_coefficient<R>(left[i].coefficient), zero));
    for (; j < right.size(); ++j) emit(right[j].monomial, rule(zero, to_coefficient<R>(right[j].coefficient)));
    return out;
}

}  // namespace tessarin
