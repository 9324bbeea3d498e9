// commutative/monomial.hpp: commutative monomials, exponent maps of scalar
// variables belonging to one moment matrix.
//
// The map operator -> exponent is a sorted flat array of 64-bit words, each
// (packed operator << 8) | exponent. Because the packed operator order is the
// operator order, comparing two words compares (operator, exponent) pairs, and
// the lexicographic order of the arrays is the monomial order:
//   identity < x < x*y < x^2 < y < y^2        (x = x_(0), y = x_(1))
// with the moment matrix compared last. Exponents are never 0.
#pragma once

#include <cstdint>
#include <string>

#include "common/hasher.hpp"
#include "common/inline_vector.hpp"
#include "polynomials/operator.hpp"

namespace tessarin {

class CommutativeMonomialDataWithMomentMatrixIndex {
   public:
    using operator_type = CommutativeOperator;
    using Words = InlineVector<std::uint64_t, 6>;

    CommutativeMonomialDataWithMomentMatrixIndex() = default;

    static CommutativeMonomialDataWithMomentMatrixIndex identity(MomentMatrixId id) {
        CommutativeMonomialDataWithMomentMatrixIndex m;
        m.moment_matrix_id_ = id;
        return m;
    }
    static CommutativeMonomialDataWithMomentMatrixIndex from_operator(operator_type op) {
        CommutativeMonomialDataWithMomentMatrixIndex m;
        m.entries_.push_back(pack(op, 1));
        m.moment_matrix_id_ = op.moment_matrix_id();
        return m;
    }

    static constexpr std::uint64_t pack(operator_type op, std::uint8_t exponent) {
        return (op.packed() << 8) | exponent;
    }
    static constexpr operator_type operator_of(std::uint64_t word) { return operator_type::from_packed(word >> 8); }
    static constexpr std::uint8_t exponent_of(std::uint64_t word) { return static_cast<std::uint8_t>(word & 0xFF); }

    MomentMatrixId moment_matrix_id() const { return moment_matrix_id_; }
    void set_moment_matrix_id(MomentMatrixId id) { moment_matrix_id_ = id; }
    bool is_identity() const { return entries_.empty(); }
    const Words& entries() const { return entries_; }
    Words& entries() { return entries_; }

    // Sum of the exponents (the products keep it within 8 bits).
    std::uint8_t degree() const {
        unsigned total = 0;
        for (auto word : entries_) total += exponent_of(word);
        return static_cast<std::uint8_t>(total);
    }

    // Every variable replaced by its conjugate, then re-sorted.
    CommutativeMonomialDataWithMomentMatrixIndex adjoint() const {
        CommutativeMonomialDataWithMomentMatrixIndex result = *this;
        bool changed = false;
        for (auto& word : result.entries_) {
            auto op = operator_of(word);
            auto adj = op.adjoint();
            if (adj != op) {
                word = pack(adj, exponent_of(word));
                changed = true;
            }
        }
        if (changed) std::sort(result.entries_.begin(), result.entries_.end());
        return result;
    }

    std::uint64_t finished_hash() const {
        if (entries_.size() == 1 && exponent_of(entries_[0]) == 1) return operator_of(entries_[0]).finished_hash();
        MultiplicativeHasher h;
        for (auto word : entries_) {
            h.feed(operator_of(word).finished_hash());
            h.feed(exponent_of(word));
        }
        h.feed(moment_matrix_id_);
        return h.finish();
    }

    friend bool operator==(const CommutativeMonomialDataWithMomentMatrixIndex&,
                           const CommutativeMonomialDataWithMomentMatrixIndex&) = default;
    friend std::strong_ordering operator<=>(const CommutativeMonomialDataWithMomentMatrixIndex& a,
                                            const CommutativeMonomialDataWithMomentMatrixIndex& b) {
        if (auto c = a.entries_ <=> b.entries_; c != 0) return c;
        return a.moment_matrix_id_ <=> b.moment_matrix_id_;
    }

    // "x_(0)^2x_(1)"; the identity is "1".
    friend void display_to(std::string& out, const CommutativeMonomialDataWithMomentMatrixIndex& m) {
        if (m.entries_.empty()) {
            out.push_back('1');
            return;
        }
        for (auto word : m.entries_) {
            display_to(out, operator_of(word));
            if (exponent_of(word) != 1) {
                out.push_back('^');
                append_integer(out, exponent_of(word));
            }
        }
    }

   private:
    Words entries_;
    MomentMatrixId moment_matrix_id_ = 0;
};

using CommutativeMonomial = CommutativeMonomialDataWithMomentMatrixIndex;

}  // namespace tessarin
