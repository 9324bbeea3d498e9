// commutative/products.hpp: products and powers of commutative operators and
// monomials.
//
// Every product checks the moment matrices first and fails on a mismatch:
//   x_(0) [matrix 0] * x_(1) [matrix 1]  ->  "Cannot multiply operator x_(0) with moment matrix
//                                             index 0 with monomial x_(1) with moment matrix index 1."
// then merges exponents: x*x = x^2, x*y = y*x, and a projector keeps exponent 1
// (p*p = p). Monomial * operator is operator * monomial, so its failures name
// the operator first. A result whose degree (the sum of its exponents) would
// pass 255 is refused rather than wrapped.
//
// The products build their result in one pass into a pre-sized word array;
// the failure paths are out of line (products.cpp).
#pragma once

#include <cstdint>
#include <utility>

#include "common/log.hpp"
#include "common/result.hpp"
#include "polynomials/commutative/monomial.hpp"
#include "polynomials/utils/exponentiation_by_squaring.hpp"

namespace tessarin {

namespace commutative_detail {

using Word = std::uint64_t;
inline constexpr Word kProjectorWordBit = CommutativeOperator::kProjectorBit << 8;
inline constexpr unsigned kMaxDegree = 255;

constexpr std::uint64_t key_of(Word word) { return word >> 8; }
constexpr unsigned exponent_of(Word word) { return static_cast<unsigned>(word & 0xFF); }
constexpr bool is_projector_word(Word word) { return (word & kProjectorWordBit) != 0; }

[[gnu::cold]] Error operator_mismatch(CommutativeOperator a, CommutativeOperator b);
[[gnu::cold]] Error operator_mismatch(CommutativeOperator a, const CommutativeMonomial& m);
[[gnu::cold]] Error monomial_mismatch(const CommutativeMonomial& m1, const CommutativeMonomial& m2);
[[gnu::cold]] Error degree_overflow(CommutativeOperator a, const CommutativeMonomial& m);
[[gnu::cold]] Error degree_overflow(const CommutativeMonomial& m1, const CommutativeMonomial& m2);
[[gnu::cold]] Error power_overflow(const CommutativeMonomial& m, std::uint8_t n);

}  // namespace commutative_detail

// a * b: {a: 2} (or {a: 1} for a projector) when a == b, else {a: 1, b: 1}.
inline Result<CommutativeMonomial> multiply(CommutativeOperator a, CommutativeOperator b) {
    using namespace commutative_detail;
    if (a.moment_matrix_id() != b.moment_matrix_id()) return operator_mismatch(a, b);
    auto result = CommutativeMonomial::identity(a.moment_matrix_id());
    auto& words = result.entries();
    if (a == b) {
        words.push_back(CommutativeMonomial::pack(a, a.is_projector() ? 1 : 2));
    } else {
        words.reserve(2);
        auto low = a < b ? a : b;
        auto high = a < b ? b : a;
        words.push_back(CommutativeMonomial::pack(low, 1));
        words.push_back(CommutativeMonomial::pack(high, 1));
    }
    return result;
}

// a * m: a's exponent in m raised by one, or a inserted with exponent 1; a
// projector already present leaves m unchanged.
inline Result<CommutativeMonomial> multiply(CommutativeOperator a, const CommutativeMonomial& m) {
    using namespace commutative_detail;
    if (a.moment_matrix_id() != m.moment_matrix_id()) return operator_mismatch(a, m);
    const auto& source = m.entries();
    const Word key = a.packed();
    // The first word whose operator is not below a: a's entry or its place.
    std::uint32_t at = 0;
    while (at < source.size() && key_of(source[at]) < key) ++at;
    const bool present = at < source.size() && key_of(source[at]) == key;
    if (present && a.is_projector()) return m;
    if (m.degree() >= kMaxDegree) return degree_overflow(a, m);
    if (present) {
        CommutativeMonomial result = m;
        result.entries()[at] += 1;
        return result;
    }
    auto result = CommutativeMonomial::identity(a.moment_matrix_id());
    auto& words = result.entries();
    words.reserve(source.size() + 1);
    words.append(source.begin(), source.begin() + at);
    words.push_back(CommutativeMonomial::pack(a, 1));
    words.append(source.begin() + at, source.end());
    return result;
}

// m * a is a * m: the algebra is commutative, and failures name a first.
inline Result<CommutativeMonomial> multiply(const CommutativeMonomial& m, CommutativeOperator a) {
    return multiply(a, m);
}

// m1 * m2: the ordered merge of the two exponent maps; an operator in both
// gets the sum of its exponents, or 1 for a projector.
inline Result<CommutativeMonomial> multiply(const CommutativeMonomial& m1, const CommutativeMonomial& m2) {
    using namespace commutative_detail;
    if (m1.moment_matrix_id() != m2.moment_matrix_id()) return monomial_mismatch(m1, m2);
    if (m1.is_identity()) return m2;
    if (m2.is_identity()) return m1;

    auto result = CommutativeMonomial::identity(m1.moment_matrix_id());
    auto& words = result.entries();
    const Word* a = m1.entries().begin();
    const Word* a_end = m1.entries().end();
    const Word* b = m2.entries().begin();
    const Word* b_end = m2.entries().end();
    words.reserve(m1.entries().size() + m2.entries().size());
    unsigned degree = 0;
    while (a != a_end && b != b_end) {
        const auto ka = key_of(*a), kb = key_of(*b);
        if (ka < kb) {
            degree += exponent_of(*a);
            words.push_back(*a++);
        } else if (kb < ka) {
            degree += exponent_of(*b);
            words.push_back(*b++);
        } else {
            TESSARIN_LOG(MergeBtreemaps, Trace, "Key collision in merge_btreemaps, aggregating values.");
            const unsigned exponent = is_projector_word(*a) ? 1 : exponent_of(*a) + exponent_of(*b);
            degree += exponent;
            // An exponent past 255 also passes the degree limit: refused below.
            words.push_back((*a & ~Word{0xFF}) | (exponent & 0xFF));
            ++a;
            ++b;
        }
    }
    for (const Word* rest = a; rest != a_end; ++rest) degree += exponent_of(*rest);
    for (const Word* rest = b; rest != b_end; ++rest) degree += exponent_of(*rest);
    if (degree > kMaxDegree) return degree_overflow(m1, m2);
    words.append(a, a_end);
    words.append(b, b_end);
    return result;
}

// a^n: the identity for n = 0, {a: 1} for a projector, {a: n} otherwise.
inline Result<CommutativeMonomial> power(CommutativeOperator a, std::uint8_t n) {
    auto result = CommutativeMonomial::identity(a.moment_matrix_id());
    if (n != 0) result.entries().push_back(CommutativeMonomial::pack(a, a.is_projector() ? 1 : n));
    return result;
}

// m^n by squaring (exponentiation_by_squaring.hpp), from the identity. Every
// exponent is multiplied by n (projectors keep 1); a result of degree above 255 is refused up front.
inline Result<CommutativeMonomial> power(const CommutativeMonomial& m, std::uint8_t n) {
    using namespace commutative_detail;
    auto acc = CommutativeMonomial::identity(m.moment_matrix_id());
    if (n == 0) return acc;
    unsigned degree = 0;
    for (auto word : m.entries()) degree += is_projector_word(word) ? exponent_of(word) : exponent_of(word) * n;
    if (degree > kMaxDegree) return power_overflow(m, n);

    return fallible_exponentiation_by_squaring(
        m, std::move(acc), n,
        [](const CommutativeMonomial& a, const CommutativeMonomial& b) { return multiply(a, b); });
}

}  // namespace tessarin
