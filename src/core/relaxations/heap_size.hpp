// heap_size.hpp: the heap memory a value owns, beyond its own object.
//
// heap_size(v) adds up the buffers v owns: the capacity of its arrays (not
// only their used part), the word arrays of monomials too long to stay inline,
// and an estimate of the nodes of its ordered maps (kMapNodeBytes each, the
// node header of the usual red-black tree implementations). Python's
// sys.getsizeof adds the object itself and its header.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "polynomials/polynomial.hpp"
#include "polynomials/rewriting.hpp"
#include "relaxations/constraint.hpp"
#include "relaxations/moment_matrix.hpp"
#include "relaxations/sdp_relaxation.hpp"

namespace tessarin {

inline constexpr std::size_t kMapNodeBytes = 32;

template <typename Kind>
std::size_t heap_size(Operator<Kind>) {
    return 0;
}
inline std::size_t heap_size(const CommutativeMonomial& m) { return m.entries().heap_bytes(); }
inline std::size_t heap_size(const NonCommutativeMonomial& m) { return m.words().heap_bytes(); }
inline std::size_t heap_size(double) { return 0; }
inline std::size_t heap_size(Complex64) { return 0; }
inline std::size_t heap_size(RewritingStrategy) { return 0; }

template <MonomialType M, Coefficient C>
std::size_t heap_size(const Polynomial<M, C>& p) {
    std::size_t bytes = p.terms().capacity() * sizeof(typename Polynomial<M, C>::Term);
    for (const auto& term : p) bytes += heap_size(term.monomial);
    return bytes;
}

template <MonomialType M, Coefficient C>
std::size_t heap_size(const ConstraintSide<M, C>& side) {
    return side.is_polynomial() ? heap_size(side.polynomial()) : 0;
}

template <MonomialType M, Coefficient C>
std::size_t heap_size(const Constraint<M, C>& c) {
    return heap_size(c.lhs) + heap_size(c.rhs);
}

// A matrix shares its arrays with its copies; each counts them whole.
template <MonomialType M, typename C>
std::size_t heap_size(const MomentMatrix<M, C>& matrix) {
    return matrix.entry_count() == 0 && matrix.size() == 0 ? 0 : matrix.storage().bytes();
}

template <MonomialType M>
std::size_t heap_size(const SubstitutionMap<M>& map) {
    std::size_t bytes = map.rules().capacity() * sizeof(typename SubstitutionMap<M>::Rule);
    for (const auto& rule : map.rules()) bytes += heap_size(rule.pattern) + heap_size(rule.replacement);
    return bytes;
}

template <typename A, typename B>
std::size_t heap_size(const std::pair<A, B>& pair) {
    return heap_size(pair.first) + heap_size(pair.second);
}

template <typename T>
std::size_t heap_size(const std::vector<T>& values) {
    std::size_t bytes = values.capacity() * sizeof(T);
    for (const auto& value : values) bytes += heap_size(value);
    return bytes;
}

template <typename K, typename T>
std::size_t heap_size(const std::map<K, T>& map) {
    std::size_t bytes = map.size() * (kMapNodeBytes + sizeof(std::pair<const K, T>));
    for (const auto& [key, value] : map) bytes += heap_size(value);
    return bytes;
}

// The polynomial rules a relaxation of relax keeps (shared between its
// copies, counted in each).
template <MonomialType M, Coefficient C>
std::size_t heap_size(const std::shared_ptr<const PolynomialRules<M, C>>& rules) {
    if (!rules) return 0;
    std::size_t bytes = sizeof(PolynomialRules<M, C>);
    for (const auto& rule : rules->rules())
        bytes += sizeof(rule) + heap_size(rule.pattern) + heap_size(rule.replacement);
    return bytes;
}

template <MonomialType M, Coefficient C>
std::size_t heap_size(const SdpRelaxation<M, C>& r) {
    return heap_size(r.objective) + heap_size(r.substitutions) + heap_size(r.rules) + heap_size(r.equalities) +
           heap_size(r.inequalities) + heap_size(r.moment_equalities) + heap_size(r.moment_inequalities) +
           heap_size(r.generating_sets) + heap_size(r.moment_matrices) +
           heap_size(r.localising_moment_matrices_equalities) + heap_size(r.localising_moment_matrices_inequalities);
}

}  // namespace tessarin
