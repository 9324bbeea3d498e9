// monomial.hpp: both monomial kinds with their products, and the interface
// that generic code (polynomials, moment matrices) relies on.
//
// Generic code is written once over a monomial type M satisfying
// MonomialType; M::operator_type is the operator of its family, and
// MonomialOf<Op> goes the other way. Products and powers are free functions
// found by argument-dependent lookup:
//   Result<M> multiply(Op, Op), multiply(Op, const M&), multiply(const M&, Op),
//             multiply(const M&, const M&), power(Op, uint8_t), power(const M&, uint8_t)
#pragma once

#include <compare>
#include <concepts>
#include <cstdint>
#include <string>
#include <type_traits>

#include "common/hasher.hpp"
#include "common/result.hpp"
#include "polynomials/commutative/monomial.hpp"
#include "polynomials/commutative/products.hpp"
#include "polynomials/noncommutative/monomial.hpp"
#include "polynomials/noncommutative/products.hpp"
#include "polynomials/operator.hpp"

namespace tessarin {

template <typename M>
concept MonomialType = std::regular<M> && requires(const M& m, const M& other, typename M::operator_type op,
                                                   MomentMatrixId id, std::uint8_t n, std::string& out) {
    { M::identity(id) } -> std::same_as<M>;
    { M::from_operator(op) } -> std::same_as<M>;
    { m.moment_matrix_id() } -> std::same_as<MomentMatrixId>;
    { m.is_identity() } -> std::same_as<bool>;
    { m.degree() } -> std::same_as<std::uint8_t>;
    { m.adjoint() } -> std::same_as<M>;
    { m.finished_hash() } -> std::same_as<std::uint64_t>;
    { m <=> other } -> std::same_as<std::strong_ordering>;
    display_to(out, m);
    { multiply(op, op) } -> std::same_as<Result<M>>;
    { multiply(op, m) } -> std::same_as<Result<M>>;
    { multiply(m, op) } -> std::same_as<Result<M>>;
    { multiply(m, other) } -> std::same_as<Result<M>>;
    { power(op, n) } -> std::same_as<Result<M>>;
    { power(m, n) } -> std::same_as<Result<M>>;
};

static_assert(MonomialType<CommutativeMonomial>);
static_assert(MonomialType<NonCommutativeMonomial>);

// The monomial type of an operator family.
template <typename Op>
struct MonomialOfOperator;
template <>
struct MonomialOfOperator<CommutativeOperator> {
    using type = CommutativeMonomial;
};
template <>
struct MonomialOfOperator<NonCommutativeOperator> {
    using type = NonCommutativeMonomial;
};
template <typename Op>
using MonomialOf = typename MonomialOfOperator<Op>::type;

// Whether M is the commutative kind (exponent maps) rather than operator sequences.
template <MonomialType M>
inline constexpr bool is_commutative_monomial_v = is_commutative_kind_v<typename M::operator_type::kind_type>;

// The packed words of a monomial (exponent words or operator words).
template <MonomialType M>
const auto& monomial_words(const M& monomial) {
    if constexpr (requires { monomial.entries(); })
        return monomial.entries();
    else
        return monomial.words();
}

// The hash of a monomial in the core's hash indices.
template <MonomialType M>
std::uint64_t index_hash(const M& monomial) {
    const auto& words = monomial_words(monomial);
    return hash_words(words.data(), words.size(), monomial.moment_matrix_id());
}

}  // namespace tessarin
