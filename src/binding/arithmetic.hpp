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

// Defined in arithmetic.cpp for each type of TESSARIN_FOR_EACH_ALGEBRA_VALUE.
template <typename T>
std::vector<PyType_Slot> number_slots();

}  // namespace tessarin::py
