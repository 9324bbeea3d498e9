// relaxation_support.hpp: what the relaxation tests share: short names for
// the operator and monomial types, and the interruption poll of a build that
// is never interrupted.
#pragma once

#include "common/result.hpp"
#include "polynomials/monomial.hpp"

namespace tessarin::testing {

using COp = CommutativeOperator;
using NOp = NonCommutativeOperator;
using CM = CommutativeMonomial;
using NM = NonCommutativeMonomial;

inline Status never_interrupted() { return {}; }

}  // namespace tessarin::testing
