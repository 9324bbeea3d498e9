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
// to an open-addressing hash index over the array. A removed term keeps its
// slot, marked dead, so that a later contribution re-inserts its value exactly
// as a fresh insertion would. finish() drops the dead terms and sorts once.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "common/complex.hpp"
#include "common/interrupt.hpp"
#include "common/result.hpp"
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

// The packed words of a monomial (exponent words or operator words).
template <typename M>
const auto& monomial_words(const M& monomial) {
    if constexpr (requires { monomial.entries(); })
        return monomial.entries();
    else
        return monomial.words();
}

// A bucket hash over the packed words: cheaper than the Python hash, which
// re-hashes every operator.
template <typename M>
std::uint64_t bucket_hash(const M& monomial) {
    std::uint64_t h = (std::uint64_t{monomial.moment_matrix_id()} + 1) * 0x9e3779b97f4a7c15ULL;
    for (std::uint64_t word : monomial_words(monomial)) h = std::rotl((h ^ word) * 0xff51afd7ed558ccdULL, 31);
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 29;
    return h;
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
    // A slot holds (upper half of the hash << 32) | (index + 1), 0 when
    // empty: most mismatches are rejected without touching the terms.
    static constexpr std::uint64_t slot_of(std::uint64_t hash, std::size_t index) {
        return (hash & 0xFFFFFFFF00000000ULL) | static_cast<std::uint64_t>(index + 1);
    }

    void switch_to_hashing() {
        hashed_ = true;
        // The index starts small and doubles as terms arrive: rehashing only
        // touches the stored hashes, whereas a table sized for every possible
        // product would mostly stay empty (products collapse onto few monomials).
        std::size_t wanted =
            std::max<std::size_t>({16, 2 * std::min<std::size_t>(expected_, 2048), 4 * terms_.size()});
        slots_.assign(std::bit_ceil(wanted), 0);
        mask_ = slots_.size() - 1;
        hashes_.reserve(std::max(expected_, terms_.size()));
        live_.reserve(std::max(expected_, terms_.size()));
        for (std::size_t i = 0; i < terms_.size(); ++i) {
            hashes_.push_back(bucket_hash(terms_[i].monomial));
            live_.push_back(1);
            place(i);
        }
    }

    void place(std::size_t index) {
        std::size_t slot = hashes_[index] & mask_;
        while (slots_[slot] != 0) slot = (slot + 1) & mask_;
        slots_[slot] = slot_of(hashes_[index], index);
    }

    void grow() {
        slots_.assign(slots_.size() * 2, 0);
        mask_ = slots_.size() - 1;
        for (std::size_t i = 0; i < terms_.size(); ++i) place(i);
    }

    void hashed_entry(M&& monomial, C value) {
        const std::uint64_t hash = bucket_hash(monomial);
        const std::uint64_t tag = hash & 0xFFFFFFFF00000000ULL;
        for (std::size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
            const std::uint64_t stored = slots_[slot];
            if (stored == 0) break;
            if ((stored & 0xFFFFFFFF00000000ULL) != tag) continue;
            const std::size_t index = static_cast<std::uint32_t>(stored) - 1;
            Term& term = terms_[index];
            if (!same_monomial(term.monomial, monomial)) continue;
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
        hashes_.push_back(hash);
        live_.push_back(1);
        if (terms_.size() * 2 > slots_.size())
            grow();
        else
            place(terms_.size() - 1);
    }

    std::vector<Term> terms_;
    std::vector<std::uint64_t> hashes_;
    std::vector<std::uint8_t> live_;
    std::vector<std::uint64_t> slots_;
    std::size_t mask_ = 0;
    std::size_t expected_ = 0;
    bool hashed_ = false;
};

}  // namespace tessarin
