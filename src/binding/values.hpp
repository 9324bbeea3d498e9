// values.hpp: which Python class holds which core value type.
#pragma once

#include "classes.hpp"
#include "polynomials/commutative/monomial.hpp"
#include "polynomials/noncommutative/monomial.hpp"
#include "polynomials/operator.hpp"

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

// The operator and monomial types of one family.
template <typename Op>
struct Family;
template <>
struct Family<tessarin::CommutativeOperator> {
    using Operator = tessarin::CommutativeOperator;
    using Monomial = tessarin::CommutativeMonomial;
    static constexpr bool commutative = true;
};
template <>
struct Family<tessarin::NonCommutativeOperator> {
    using Operator = tessarin::NonCommutativeOperator;
    using Monomial = tessarin::NonCommutativeMonomial;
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
