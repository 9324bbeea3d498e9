// arithmetic.hpp: the number protocol of the algebra classes.
//
// Each class of the two families (operator, monomial, and the real and complex
// coefficient polynomials) gets its number slots from number_slots<T>(), where
// T is the value type the class holds; the class adds them to its ClassSpec.
// The dispatch behind the slots is in arithmetic.cpp.
#pragma once

#include <vector>

#include "values.hpp"

namespace tessarin::py {

template <typename T>
std::vector<PyType_Slot> number_slots();

extern template std::vector<PyType_Slot> number_slots<tessarin::CommutativeOperator>();
extern template std::vector<PyType_Slot> number_slots<tessarin::NonCommutativeOperator>();
extern template std::vector<PyType_Slot> number_slots<tessarin::CommutativeMonomial>();
extern template std::vector<PyType_Slot> number_slots<tessarin::NonCommutativeMonomial>();
extern template std::vector<PyType_Slot> number_slots<tessarin::RealCommutativePolynomial>();
extern template std::vector<PyType_Slot> number_slots<tessarin::ComplexCommutativePolynomial>();
extern template std::vector<PyType_Slot> number_slots<tessarin::RealNonCommutativePolynomial>();
extern template std::vector<PyType_Slot> number_slots<tessarin::ComplexNonCommutativePolynomial>();

}  // namespace tessarin::py
