// constraints.hpp: the comparisons of the algebra classes, which do not
// compare but build constraint objects.
//
// For a the object whose slot runs and b the other operand:
//   a == b   constraint (a, b, Equality)
//   a >= b   constraint (a, b, Inequality)
//   a <= b   constraint (b, a, Inequality)
//   a != b   not (a == b), through Python's full comparison protocol; a
//            constraint is always true, so this is False whenever a == b
//            builds one
//   a < b, a > b   NotImplemented
// Both sides are converted as real sides (a real number, or the family's
// real-coefficient polynomial conversion); failing that, both as complex
// sides; failing that, TypeError "Couldn't build a commutative Constraint
// from the provided operands. ..." (or non-commutative).
#pragma once

#include <vector>

#include "values.hpp"

namespace tessarin::py {

// The rich comparison slot of class T (the value type it holds); defined in
// constraints.cpp for each type of TESSARIN_FOR_EACH_ALGEBRA_VALUE.
template <typename T>
std::vector<PyType_Slot> comparison_slots();

}  // namespace tessarin::py
