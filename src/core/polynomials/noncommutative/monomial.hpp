// noncommutative/monomial.hpp: non-commutative monomials, ordered products of
// operators belonging to one moment matrix.
//
// The operators are stored as packed words (see operator.hpp) in product order,
// so the lexicographic order of the arrays is the monomial order, a proper
// prefix first, and the moment matrix compared last:
//   I < A < A*B < A*B*A < B < B*A            (A = A(0), B = A(1))
// The identity is the empty sequence of its moment matrix.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "common/hasher.hpp"
#include "common/inline_vector.hpp"
#include "polynomials/operator.hpp"

namespace tessarin {

// The projector rule where two factors meet: when the last operator of the left
// factor equals the first of the right one and is a projector, the product
// keeps it once (P*P = P). Both operators as packed words.
constexpr bool merges_at_junction(std::uint64_t last, std::uint64_t first) {
    return last == first && NonCommutativeOperator::from_packed(last).is_projector();
}

class NonCommutativeMonomialDataWithMomentMatrixIndex {
   public:
    using operator_type = NonCommutativeOperator;
    using Words = InlineVector<std::uint64_t, 10>;

    NonCommutativeMonomialDataWithMomentMatrixIndex() = default;

    static NonCommutativeMonomialDataWithMomentMatrixIndex identity(MomentMatrixId id) {
        NonCommutativeMonomialDataWithMomentMatrixIndex m;
        m.moment_matrix_id_ = id;
        return m;
    }
    static NonCommutativeMonomialDataWithMomentMatrixIndex from_operator(operator_type op) {
        NonCommutativeMonomialDataWithMomentMatrixIndex m;
        m.operators_.push_back(op.packed());
        m.moment_matrix_id_ = op.moment_matrix_id();
        return m;
    }

    MomentMatrixId moment_matrix_id() const { return moment_matrix_id_; }
    void set_moment_matrix_id(MomentMatrixId id) { moment_matrix_id_ = id; }
    bool is_identity() const { return operators_.empty(); }
    std::uint32_t size() const { return operators_.size(); }
    operator_type at(std::uint32_t i) const { return operator_type::from_packed(operators_[i]); }
    const Words& words() const { return operators_; }
    Words& words() { return operators_; }

    // The number of operators (the products keep it within 8 bits).
    std::uint8_t degree() const { return static_cast<std::uint8_t>(operators_.size()); }

    // Reversed, every operator replaced by its adjoint.
    NonCommutativeMonomialDataWithMomentMatrixIndex adjoint() const {
        NonCommutativeMonomialDataWithMomentMatrixIndex result;
        result.moment_matrix_id_ = moment_matrix_id_;
        result.operators_.reserve(operators_.size());
        for (auto it = operators_.end(); it != operators_.begin();) {
            --it;
            result.operators_.push_back(operator_type::from_packed(*it).adjoint().packed());
        }
        return result;
    }

    std::uint64_t finished_hash() const {
        if (operators_.size() == 1) return at(0).finished_hash();
        MultiplicativeHasher h;
        for (auto word : operators_) {
            auto op = operator_type::from_packed(word);
            h.feed(op.index());
            h.feed(static_cast<std::uint64_t>(op.label()) % 256);
            h.feed(op.is_adjoint() ? 1 : 0);
            h.feed(op.is_hermitian() ? 1 : 0);
            h.feed(op.is_projector() ? 1 : 0);
        }
        h.feed(moment_matrix_id_);
        return h.finish();
    }

    friend bool operator==(const NonCommutativeMonomialDataWithMomentMatrixIndex&,
                           const NonCommutativeMonomialDataWithMomentMatrixIndex&) = default;
    friend std::strong_ordering operator<=>(const NonCommutativeMonomialDataWithMomentMatrixIndex& a,
                                            const NonCommutativeMonomialDataWithMomentMatrixIndex& b) {
        if (auto c = a.operators_ <=> b.operators_; c != 0) return c;
        return a.moment_matrix_id_ <=> b.moment_matrix_id_;
    }

    // "A(0)A(1)^†A(0)"; the identity is "I_" and its moment matrix.
    friend void display_to(std::string& out, const NonCommutativeMonomialDataWithMomentMatrixIndex& m) {
        if (m.operators_.empty()) {
            out.append("I_");
            append_integer(out, m.moment_matrix_id_);
            return;
        }
        for (auto word : m.operators_) display_to(out, operator_type::from_packed(word));
    }

   private:
    Words operators_;
    MomentMatrixId moment_matrix_id_ = 0;
};

using NonCommutativeMonomial = NonCommutativeMonomialDataWithMomentMatrixIndex;

}  // namespace tessarin
