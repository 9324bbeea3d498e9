// values.hpp: which Python class holds which core value type.
#pragma once

#include <string>
#include <vector>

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

// The four families (monomial type M, coefficient type C) of polynomials,
// constraints, moment matrices and relaxations, written once, in the order of
// their class ids: real/commutative, complex/commutative, real/non-commutative,
// complex/non-commutative. F(A, M, C) for each, A passed through.
#define TESSARIN_FOR_EACH_FAMILY_WITH(F, A)                  \
    F(A, tessarin::CommutativeMonomial, double)              \
    F(A, tessarin::CommutativeMonomial, tessarin::Complex64) \
    F(A, tessarin::NonCommutativeMonomial, double)           \
    F(A, tessarin::NonCommutativeMonomial, tessarin::Complex64)
// X(M, C) for each family: the explicit instantiation lists.
#define TESSARIN_APPLY_FAMILY_(X, M, C) X(M, C)
#define TESSARIN_FOR_EACH_FAMILY(X) TESSARIN_FOR_EACH_FAMILY_WITH(TESSARIN_APPLY_FAMILY_, X)

// Calls visit.template operator()<M, C>() for each family in that order while
// it returns true; whether every call did. Registrations chain through it.
template <typename Visit>
bool for_each_family(Visit&& visit) {
#define TESSARIN_VISIT_FAMILY(M, C) visit.template operator()<M, C>() &&
    return TESSARIN_FOR_EACH_FAMILY(TESSARIN_VISIT_FAMILY) true;
#undef TESSARIN_VISIT_FAMILY
}

// The result of visit.template operator()<M, C>() for the one family that is
// (commutative, real): the single four-way choice of an entry point.
template <typename Visit>
PyObject* with_family(bool commutative, bool real, Visit&& visit) {
    PyObject* result = nullptr;
    for_each_family([&]<typename M, typename C>() {
        if (is_commutative_monomial<M> != commutative || is_real_coefficient<C> != real) return true;
        result = visit.template operator()<M, C>();
        return false;
    });
    return result;
}

template <typename Id>
struct ClassOf<tessarin::Operator<Id>> {
    static constexpr ClassId id =
        pair_id_of(ClassId::CommutativeOperator, is_commutative_monomial<tessarin::MonomialOf<tessarin::Operator<Id>>>);
};
template <tessarin::MonomialType M>
struct ClassOf<M> {
    static constexpr ClassId id = pair_id_of(ClassId::CommutativeMonomial, is_commutative_monomial<M>);
};
// The class of the member (M, C) of a four-class family.
template <ClassId first, typename M, typename C>
struct FamilyClass {
    static constexpr ClassId id = class_id_of(first, is_commutative_monomial<M>, is_real_coefficient<C>);
};
template <typename M, typename C>
struct ClassOf<tessarin::Polynomial<M, C>> : FamilyClass<ClassId::RealCoefficientsCommutativePolynomial, M, C> {};
template <typename M, typename C>
struct ClassOf<tessarin::Constraint<M, C>> : FamilyClass<ClassId::RealCoefficientsCommutativeConstraint, M, C> {};

// The operator, monomial, polynomial and constraint types of one family.
template <typename Op>
struct Family {
    using Operator = Op;
    using Monomial = tessarin::MonomialOf<Op>;
    using RealPolynomial = tessarin::Polynomial<Monomial, double>;
    using ComplexPolynomial = tessarin::Polynomial<Monomial, Complex64>;
    using RealConstraint = tessarin::Constraint<Monomial, double>;
    using ComplexConstraint = tessarin::Constraint<Monomial, Complex64>;
    static constexpr bool commutative = is_commutative_monomial<Monomial>;
};

// X(T) for each value type held by an algebra class (the operators, monomials
// and polynomials of both families): the explicit instantiation lists of the
// slot tables.
#define TESSARIN_FOR_EACH_ALGEBRA_VALUE(X) \
    X(tessarin::CommutativeOperator)       \
    X(tessarin::NonCommutativeOperator)    \
    X(tessarin::CommutativeMonomial)       \
    X(tessarin::NonCommutativeMonomial)    \
    TESSARIN_FOR_EACH_FAMILY_WITH(TESSARIN_POLYNOMIAL_OF_, X)
// X(Polynomial<M, C>), the comma kept from splitting X's argument.
#define TESSARIN_COMMA_ ,
#define TESSARIN_POLYNOMIAL_OF_(X, M, C) X(tessarin::Polynomial<M TESSARIN_COMMA_ C>)

// The display text of a value as a new str.
template <typename T>
PyObject* display_str(const T& value) {
    std::string text;
    display_to(text, value);
    return make_str(text);
}

// The slots every class of a displayable value shares: the destructor, and
// str() and repr() both giving the display text.
template <typename T>
PyObject* display_slot(PyObject* self) {
    return guarded([&] { return display_str(value_of<T>(self)); });
}
template <typename T>
std::vector<PyType_Slot> display_slots() {
    return {
        {Py_tp_dealloc, reinterpret_cast<void*>(holder_dealloc<T>)},
        {Py_tp_str, reinterpret_cast<void*>(display_slot<T>)},
        {Py_tp_repr, reinterpret_cast<void*>(display_slot<T>)},
    };
}

// The argument `name` as a value of T's class, or nullptr with the TypeError
// "argument '{name}': '{type}' object cannot be cast as '{class}'".
template <typename T>
const T* unwrap_argument(const char* name, PyObject* value) {
    if (const T* found = unwrap<T>(value)) return found;
    raise_cast_error(value, class_name(ClassOf<T>::id));
    rewrap_argument_error(name);
    return nullptr;
}

}  // namespace tessarin::py
