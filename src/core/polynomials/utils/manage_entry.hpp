// manage_entry.hpp: accumulating one term into a map of terms.
//
// manage_entry(map, m, v): if m is absent, v is inserted whatever it is (a
// zero v too); otherwise the stored value becomes stored + v, and the term is
// removed when that sum is exactly zero (NaN is never zero). Each monomial
// thus sees its own sequence of insert / add / remove steps, in the order the
// contributions arrive.
//
// TermAccumulator gives the same result as manage_entry on an ordered map fed
// in the same order, but without a tree: contributions that arrive in
// ascending order (a polynomial times a monomial, usually) are appended to a
// flat sorted array; once one arrives out of order the accumulator switches
// to a hash index (FlatIndex) over the array. A removed term keeps its
// slot, marked dead, so that a later contribution re-inserts its value exactly
// as a fresh insertion would. finish() drops the dead terms and sorts once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "common/complex.hpp"
#include "common/flat_index.hpp"
#include "common/interrupt.hpp"
#include "common/result.hpp"
#include "polynomials/monomial.hpp"
#include "polynomials/term.hpp"
#include "polynomials/traits.hpp"
#include "polynomials/utils/interruptible_sort.hpp"

namespace tessarin {

template <typename M, Coefficient C, typename Compare, typename Alloc>
void manage_entry(std::map<M, C, Compare, Alloc>& map, M monomial, C value) {
    auto [it, inserted] = map.try_emplace(std::move(monomial), value);
    if (inserted) return;
    const C sum = it->second + value;
    if (is_exact_zero(sum))
        map.erase(it);
    else
        it->second = sum;
}

// Equality of two monomials by their words, written out for the short arrays
// of typical monomials (cheaper than a library memcmp call).
template <typename M>
bool same_monomial(const M& a, const M& b) {
    if (a.moment_matrix_id() != b.moment_matrix_id()) return false;
    const auto& wa = monomial_words(a);
    const auto& wb = monomial_words(b);
    if (wa.size() != wb.size()) return false;
    for (std::uint32_t i = 0; i < wa.size(); ++i)
        if (wa[i] != wb[i]) return false;
    return true;
}

template <typename M, Coefficient C>
class TermAccumulator {
   public:
    using Term = PolynomialTerm<M, C>;

    explicit TermAccumulator(std::size_t expected_terms = 0) : expected_(expected_terms) {
        terms_.reserve(expected_terms);
    }

    void manage_entry(M&& monomial, C value) {
        if (!hashed_) {
            if (terms_.empty()) {
                terms_.push_back({std::move(monomial), value});
                return;
            }
            const auto order = terms_.back().monomial <=> monomial;
            if (order < 0) {
                terms_.push_back({std::move(monomial), value});
                return;
            }
            if (order == 0) {
                const C sum = terms_.back().coefficient + value;
                if (is_exact_zero(sum))
                    terms_.pop_back();
                else
                    terms_.back().coefficient = sum;
                return;
            }
            switch_to_hashing();
        }
        hashed_entry(std::move(monomial), value);
    }
    void manage_entry(const M& monomial, C value) { manage_entry(M(monomial), value); }

    // The terms held, removed ones included until finish().
    std::size_t size() const { return terms_.size(); }

    // The accumulated terms in ascending monomial order.
    std::vector<Term> finish() && { return *std::move(*this).finish(NeverInterrupted{}); }

    // The same, the final sort polling `interrupted()` (see
    // interruptible_sort.hpp); its error is passed on.
    template <typename Interrupt>
    Result<std::vector<Term>> finish(Interrupt&& interrupted) && {
        if (!hashed_) return std::move(terms_);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < terms_.size(); ++i) {
            if (!live_[i]) continue;
            if (kept != i) terms_[kept] = std::move(terms_[i]);
            ++kept;
        }
        terms_.erase(terms_.begin() + static_cast<std::ptrdiff_t>(kept), terms_.end());
        TESSARIN_CHECK(interruptible_sort(
            terms_, [](const Term& a, const Term& b) { return a.monomial < b.monomial; }, interrupted));
        return std::move(terms_);
    }

   private:
    void switch_to_hashing() {
        hashed_ = true;
        // The index starts small and grows as terms arrive: a table sized for
        // every possible product would mostly stay empty (products collapse
        // onto few monomials).
        index_ = FlatIndex(std::max<std::size_t>({16, std::min<std::size_t>(expected_, 2048), 2 * terms_.size()}));
        live_.reserve(std::max(expected_, terms_.size()));
        for (std::size_t i = 0; i < terms_.size(); ++i) {
            live_.push_back(1);
            index_.insert(index_hash(terms_[i].monomial), static_cast<std::uint32_t>(i));
        }
    }

    void hashed_entry(M&& monomial, C value) {
        const std::uint64_t hash = index_hash(monomial);
        const std::uint32_t index =
            index_.find(hash, [&](std::uint32_t at) { return same_monomial(terms_[at].monomial, monomial); });
        if (index != FlatIndex::kNone) {
            Term& term = terms_[index];
            if (!live_[index]) {
                term.coefficient = value;
                live_[index] = 1;
                return;
            }
            const C sum = term.coefficient + value;
            if (is_exact_zero(sum))
                live_[index] = 0;
            else
                term.coefficient = sum;
            return;
        }
        terms_.push_back({std::move(monomial), value});
        live_.push_back(1);
        index_.insert(hash, static_cast<std::uint32_t>(terms_.size() - 1));
    }

    std::vector<Term> terms_;
    std::vector<std::uint8_t> live_;
    FlatIndex index_{0};
    std::size_t expected_ = 0;
    bool hashed_ = false;
};

}  // namespace tessarin
