// values.hpp: which Python class holds which core value type.
#pragma once

#include "classes.hpp"
#include "polynomials/commutative/monomial.hpp"
#include "polynomials/noncommutative/monomial.hpp"
#include "polynomials/operator.hpp"
#include "polynomials/polynomial.hpp"
#include "relaxations/constraint.hpp"

namespace tessarin::py {

// Whether a monomial type is the commutative one, and a coefficient type real.
template <typename M>
inline constexpr bool is_commutative_monomial = std::same_as<M, tessarin::CommutativeMonomial>;
template <typename C>
inline constexpr bool is_real_coefficient = std::same_as<C, double>;

template <typename Id>
struct ClassOf<tessarin::Operator<Id>> {
    static constexpr ClassId id = pair_id_of(
        ClassId::CommutativeOperator, is_commutative_monomial<tessarin::MonomialOf<tessarin::Operator<Id>>>);
};
template <tessarin::MonomialType M>
struct ClassOf<M> {
    static constexpr ClassId id = pair_id_of(ClassId::CommutativeMonomial, is_commutative_monomial<M>);
};
template <typename M, typename C>
struct ClassOf<tessarin::Polynomial<M, C>> {
    static constexpr ClassId id = class_id_of(ClassId::RealCoefficientsCommutativePolynomial,
                                              is_commutative_monomial<M>, is_real_coefficient<C>);
};
template <typename M, typename C>
struct ClassOf<tessarin::Constraint<M, C>> {
    static constexpr ClassId id = class_id_of(ClassId::RealCoefficientsCommutativeConstraint,
                                              is_commutative_monomial<M>, is_real_coefficient<C>);
};

// The operator, monomial, polynomial and constraint types of one family.
template <typename Op>
struct Family;
template <>
struct Family<tessarin::CommutativeOperator> {
    using Operator = tessarin::CommutativeOperator;
    using Monomial = tessarin::CommutativeMonomial;
    using RealPolynomial = tessarin::Polynomial<Monomial, double>;
    using ComplexPolynomial = tessarin::Polynomial<Monomial, Complex64>;
    using RealConstraint = tessarin::Constraint<Monomial, double>;
    using ComplexConstraint = tessarin::Constraint<Monomial, Complex64>;
    static constexpr bool commutative = true;
};
template <>
struct Family<tessarin::NonCommutativeOperator> {
    using Operator = tessarin::NonCommutativeOperator;
    using Monomial = tessarin::NonCommutativeMonomial;
    using RealPolynomial = tessarin::Polynomial<Monomial, double>;
    using ComplexPolynomial = tessarin::Polynomial<Monomial, Complex64>;
    using RealConstraint = tessarin::Constraint<Monomial, double>;
    using ComplexConstraint = tessarin::Constraint<Monomial, Complex64>;
    static constexpr bool commutative = false;
};

// The display text of a value as a new str.
template <typename T>
PyObject* display_str(const T& value) {
    std::string text;
    display_to(text, value);
    return make_str(text);
}

}  // namespace tessarin::py
