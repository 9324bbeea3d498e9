// values.hpp: which Python class holds which core value type.
#pragma once

#include "classes.hpp"
#include "polynomials/commutative/monomial.hpp"
#include "polynomials/noncommutative/monomial.hpp"
#include "polynomials/operator.hpp"
#include "polynomials/polynomial.hpp"
#include "relaxations/constraint.hpp"

namespace tessarin::py {

template <>
struct ClassOf<tessarin::CommutativeOperator> {
    static constexpr ClassId id = ClassId::CommutativeOperator;
};
template <>
struct ClassOf<tessarin::NonCommutativeOperator> {
    static constexpr ClassId id = ClassId::NonCommutativeOperator;
};
template <>
struct ClassOf<tessarin::CommutativeMonomial> {
    static constexpr ClassId id = ClassId::CommutativeMonomial;
};
template <>
struct ClassOf<tessarin::NonCommutativeMonomial> {
    static constexpr ClassId id = ClassId::NonCommutativeMonomial;
};

template <>
struct ClassOf<tessarin::RealCommutativePolynomial> {
    static constexpr ClassId id = ClassId::RealCoefficientsCommutativePolynomial;
};
template <>
struct ClassOf<tessarin::ComplexCommutativePolynomial> {
    static constexpr ClassId id = ClassId::ComplexCoefficientsCommutativePolynomial;
};
template <>
struct ClassOf<tessarin::RealNonCommutativePolynomial> {
    static constexpr ClassId id = ClassId::RealCoefficientsNonCommutativePolynomial;
};
template <>
struct ClassOf<tessarin::ComplexNonCommutativePolynomial> {
    static constexpr ClassId id = ClassId::ComplexCoefficientsNonCommutativePolynomial;
};

template <>
struct ClassOf<tessarin::Constraint<tessarin::CommutativeMonomial, double>> {
    static constexpr ClassId id = ClassId::RealCoefficientsCommutativeConstraint;
};
template <>
struct ClassOf<tessarin::Constraint<tessarin::CommutativeMonomial, Complex64>> {
    static constexpr ClassId id = ClassId::ComplexCoefficientsCommutativeConstraint;
};
template <>
struct ClassOf<tessarin::Constraint<tessarin::NonCommutativeMonomial, double>> {
    static constexpr ClassId id = ClassId::RealCoefficientsNonCommutativeConstraint;
};
template <>
struct ClassOf<tessarin::Constraint<tessarin::NonCommutativeMonomial, Complex64>> {
    static constexpr ClassId id = ClassId::ComplexCoefficientsNonCommutativeConstraint;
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
