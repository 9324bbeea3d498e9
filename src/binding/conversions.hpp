// conversions.hpp: Python values into algebra values.
//
// Two kinds of conversion live here. Probes (probe_real, probe_complex) ask
// whether a value is of some kind: their ordinary failures only mean "no" and
// are cleared. Conversions (to_monomial) turn an argument into the value a
// call needs and raise TypeError when it is not one.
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

// The float protocol (float, int, bool, __float__, __index__).
Probe probe_real(PyObject* value, double& out);
// The complex protocol (complex, __complex__, and everything probe_real takes).
Probe probe_complex(PyObject* value, Complex64& out);

// A monomial named by a Python value: a monomial of the family, an operator of
// the family, or a number equal to 1 (the identity of moment matrix 0).
// Anything else raises TypeError "Couldn't convert to CommutativeMonomial"
// (or NonCommutativeMonomial); returns false with the exception set.
bool to_monomial(PyObject* value, tessarin::CommutativeMonomial& out);
bool to_monomial(PyObject* value, tessarin::NonCommutativeMonomial& out);

}  // namespace tessarin::py
