// conversions.hpp: Python values into algebra values.
//
// Two kinds of conversion live here. Probes (probe_real, probe_complex,
// probe_polynomial) ask whether a value is of some kind: their ordinary
// failures only mean "no" and are cleared. Conversions (to_monomial,
// to_polynomial, to_constraint) turn an argument into the value a call needs
// and raise TypeError when it is not one.
#pragma once

#include <cstdint>

#include "common/complex.hpp"
#include "values.hpp"

namespace tessarin::py {

enum class Probe : std::uint8_t {
    Converted,     // `out` holds the value
    NotConverted,  // the value is not of this kind; no error is set
    Raised,        // an exception that must not be swallowed (KeyboardInterrupt, ...) is set
};

// Whether the pending exception is an ordinary one (an Exception subclass),
// which a probe may swallow; clears it if so.
bool clear_ordinary_error();

// The float protocol (float, int, bool, __float__, __index__). Complex
// numbers are never real here, not even numpy's complex scalars, which the
// float protocol takes by dropping their imaginary part.
Probe probe_real(PyObject* value, double& out);
// The complex protocol (complex, __complex__, and everything probe_real takes).
Probe probe_complex(PyObject* value, Complex64& out);

// A monomial named by a Python value: a monomial of the family, an operator of
// the family, or a number equal to 1 (the identity of moment matrix 0).
// Anything else raises TypeError "Couldn't convert to CommutativeMonomial"
// (or NonCommutativeMonomial); returns false with the exception set.
bool to_monomial(PyObject* value, tessarin::CommutativeMonomial& out);
bool to_monomial(PyObject* value, tessarin::NonCommutativeMonomial& out);

// A polynomial named by a Python value, the candidates tried in this order:
//   real coefficients:    a polynomial object of that class (copied), a
//                         monomial, an operator ({m : 1}), a real number r
//                         ({I_0 : r}, kept even when r is 0);
//   complex coefficients: a polynomial object of that class, a real or
//                         complex number s ({I_0 : s}), then anything the real
//                         conversion of the family takes, promoted.
// A polynomial of the other coefficient type is not taken by the real
// conversion, nor anything of the other family by either.
template <typename P>
Probe probe_polynomial(PyObject* value, P& out);
#define TESSARIN_PROBE_POLYNOMIAL(M, C) extern template Probe probe_polynomial(PyObject*, tessarin::Polynomial<M, C>&);
TESSARIN_FOR_EACH_FAMILY(TESSARIN_PROBE_POLYNOMIAL)
#undef TESSARIN_PROBE_POLYNOMIAL

// The same as conversions: on failure they raise TypeError "Couldn't convert
// to PythonRealCoefficientsCommutativePolynomial" (the class name with the
// prefix Python) and return false; an exception that is not an ordinary one
// (KeyboardInterrupt raised by __float__, ...) is left as it is instead.
template <typename M, typename C>
bool to_polynomial(PyObject* value, tessarin::Polynomial<M, C>& out);

// A constraint object as the constraint of a class: an instance of the class
// is copied; a complex class also takes the real constraint of its family,
// side by side (a scalar x as (x, 0.0), a polynomial promoted, the kind kept).
// Anything else raises TypeError "Couldn't convert to
// PythonRealCoefficientsCommutativeConstraint" (etc.) and returns false.
template <typename M, typename C>
bool to_constraint(PyObject* value, tessarin::Constraint<M, C>& out);

#define TESSARIN_CONVERSIONS(M, C)                                              \
    extern template bool to_polynomial(PyObject*, tessarin::Polynomial<M, C>&); \
    extern template bool to_constraint(PyObject*, tessarin::Constraint<M, C>&);
TESSARIN_FOR_EACH_FAMILY(TESSARIN_CONVERSIONS)
#undef TESSARIN_CONVERSIONS

}  // namespace tessarin::py
