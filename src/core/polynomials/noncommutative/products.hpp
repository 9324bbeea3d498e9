// noncommutative/products.hpp: products and powers of non-commutative
// operators and monomials.
//
// A product concatenates the factors in order. The only simplification is the
// projector rule at the junction of the two factors: when the last operator of
// the left factor equals the first of the right one and is a projector, it
// appears once (P*P = P, (Q*P)*(P*R) = Q*P*R). Everything else (A*A, A*A^†)
// stays as written; substitution rules do the rest.
//
// The moment matrices are checked where the factors meet:
//   operator * operator, operator * monomial, monomial * operator
//       -> "Cannot multiply operators from different parties: {} and {}"
//   an identity meeting a monomial of another moment matrix
//       -> "Cannot multiply monomials from different moment matrix indices: {} and {}"
//   two non-empty monomials whose junction operators differ in party
//       -> "Cannot multiply monomials from different parties: {} and {}"
// A result with more than 255 operators is refused rather than wrapped.
//
// The products build their result in one pass into a pre-sized word array;
// the failure paths are out of line (products.cpp).
#pragma once

#include <cstdint>
#include <utility>

#include "common/result.hpp"
#include "polynomials/noncommutative/monomial.hpp"
#include "polynomials/utils/exponentiation_by_squaring.hpp"

namespace tessarin {

namespace noncommutative_detail {

inline constexpr unsigned kMaxDegree = 255;

[[gnu::cold]] Error operator_parties(MomentMatrixId left, MomentMatrixId right);
[[gnu::cold]] Error monomial_indices(MomentMatrixId left, MomentMatrixId right);
[[gnu::cold]] Error monomial_parties(MomentMatrixId left, MomentMatrixId right);
[[gnu::cold]] Error degree_overflow(NonCommutativeOperator a, const NonCommutativeMonomial& m);
[[gnu::cold]] Error degree_overflow(const NonCommutativeMonomial& m, NonCommutativeOperator b);
[[gnu::cold]] Error degree_overflow(const NonCommutativeMonomial& m1, const NonCommutativeMonomial& m2);
[[gnu::cold]] Error power_overflow(const NonCommutativeMonomial& m, std::uint8_t n);

}  // namespace noncommutative_detail

// a * b: [a] when a == b is a projector, else [a, b].
inline Result<NonCommutativeMonomial> multiply(NonCommutativeOperator a, NonCommutativeOperator b) {
    if (a.moment_matrix_id() != b.moment_matrix_id())
        return noncommutative_detail::operator_parties(a.moment_matrix_id(), b.moment_matrix_id());
    auto result = NonCommutativeMonomial::identity(a.moment_matrix_id());
    auto& words = result.words();
    if (merges_at_junction(a.packed(), b.packed())) {
        words.push_back(a.packed());
    } else {
        words.reserve(2);
        words.push_back(a.packed());
        words.push_back(b.packed());
    }
    return result;
}

// a * m: a followed by m, unless a is a projector equal to m's first operator.
inline Result<NonCommutativeMonomial> multiply(NonCommutativeOperator a, const NonCommutativeMonomial& m) {
    using namespace noncommutative_detail;
    if (m.is_identity()) {
        if (a.moment_matrix_id() != m.moment_matrix_id())
            return operator_parties(a.moment_matrix_id(), m.moment_matrix_id());
        return NonCommutativeMonomial::from_operator(a);
    }
    const auto first = m.at(0);
    if (a.moment_matrix_id() != first.moment_matrix_id())
        return operator_parties(a.moment_matrix_id(), first.moment_matrix_id());
    if (merges_at_junction(a.packed(), first.packed())) return m;
    if (m.size() >= kMaxDegree) return degree_overflow(a, m);
    auto result = NonCommutativeMonomial::identity(m.moment_matrix_id());
    auto& words = result.words();
    words.reserve(m.size() + 1);
    words.push_back(a.packed());
    words.append(m.words().begin(), m.words().end());
    return result;
}

// m * b: m followed by b, unless b is a projector equal to m's last operator.
inline Result<NonCommutativeMonomial> multiply(const NonCommutativeMonomial& m, NonCommutativeOperator b) {
    using namespace noncommutative_detail;
    if (m.is_identity()) {
        if (m.moment_matrix_id() != b.moment_matrix_id())
            return operator_parties(m.moment_matrix_id(), b.moment_matrix_id());
        return NonCommutativeMonomial::from_operator(b);
    }
    const auto last = m.at(m.size() - 1);
    if (last.moment_matrix_id() != b.moment_matrix_id())
        return operator_parties(last.moment_matrix_id(), b.moment_matrix_id());
    if (merges_at_junction(last.packed(), b.packed())) return m;
    if (m.size() >= kMaxDegree) return degree_overflow(m, b);
    auto result = NonCommutativeMonomial::identity(m.moment_matrix_id());
    auto& words = result.words();
    words.reserve(m.size() + 1);
    words.append(m.words().begin(), m.words().end());
    words.push_back(b.packed());
    return result;
}

// m1 * m2: m1 followed by m2, the junction merged for a projector; the
// identity is neutral within its own moment matrix.
inline Result<NonCommutativeMonomial> multiply(const NonCommutativeMonomial& m1, const NonCommutativeMonomial& m2) {
    using namespace noncommutative_detail;
    if (m1.is_identity() || m2.is_identity()) {
        if (m1.moment_matrix_id() != m2.moment_matrix_id())
            return monomial_indices(m1.moment_matrix_id(), m2.moment_matrix_id());
        return m1.is_identity() ? m2 : m1;
    }
    const auto last = m1.at(m1.size() - 1);
    const auto first = m2.at(0);
    if (last.moment_matrix_id() != first.moment_matrix_id())
        return monomial_parties(last.moment_matrix_id(), first.moment_matrix_id());
    const std::uint32_t skip = merges_at_junction(last.packed(), first.packed()) ? 1 : 0;
    if (m1.size() + m2.size() - skip > kMaxDegree) return degree_overflow(m1, m2);
    auto result = NonCommutativeMonomial::identity(m1.moment_matrix_id());
    auto& words = result.words();
    words.reserve(m1.size() + m2.size() - skip);
    words.append(m1.words().begin(), m1.words().end());
    words.append(m2.words().begin() + skip, m2.words().end());
    return result;
}

// a^n: the identity for n = 0, [a] for a projector, otherwise a repeated n times.
inline Result<NonCommutativeMonomial> power(NonCommutativeOperator a, std::uint8_t n) {
    auto result = NonCommutativeMonomial::identity(a.moment_matrix_id());
    if (n == 0) return result;
    auto& words = result.words();
    const unsigned count = a.is_projector() ? 1 : n;
    words.reserve(count);
    for (unsigned i = 0; i < count; ++i) words.push_back(a.packed());
    return result;
}

// m^n by squaring (exponentiation_by_squaring.hpp), from the identity. The
// projector rule applies at every junction, and the first failing product
// fails the power. A result of more
// than 255 operators is refused up front: each of the n - 1 junctions drops
// one operator when m starts and ends with the same projector.
inline Result<NonCommutativeMonomial> power(const NonCommutativeMonomial& m, std::uint8_t n) {
    using namespace noncommutative_detail;
    auto acc = NonCommutativeMonomial::identity(m.moment_matrix_id());
    if (n == 0) return acc;
    if (!m.is_identity()) {
        const auto first = m.at(0);
        const unsigned merged = merges_at_junction(m.words()[m.size() - 1], first.packed()) ? 1 : 0;
        if (unsigned{n} * m.size() - (unsigned{n} - 1) * merged > kMaxDegree) return power_overflow(m, n);
    }

    return fallible_exponentiation_by_squaring(
        m, std::move(acc), n,
        [](const NonCommutativeMonomial& a, const NonCommutativeMonomial& b) { return multiply(a, b); });
}

}  // namespace tessarin
