// args.hpp: argument parsing and the conversions of Python arguments.
//
// Callables are METH_FASTCALL | METH_KEYWORDS (or our method descriptors with
// the same calling convention). parse_arguments() matches a call against a
// Signature and reports call-shape errors with the project's own wording:
//
//   "f() missing 1 required positional argument: 'number'"
//   "f() takes from 0 to 1 positional arguments but 2 were given"
//   "f() got an unexpected keyword argument 'colour'"
//   "f() got multiple values for argument 'label'"
//
// The converters then turn one argument each into a C++ value; a TypeError
// from a converter is re-raised as "argument '{name}': {message}" by
// convert_argument(), with the original as __cause__.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/complex.hpp"
#include "errors.hpp"

namespace tessarin::py {

enum class ParamKind : std::uint8_t { PositionalOnly, PositionalOrKeyword, KeywordOnly };

struct Param {
    const char* name;
    ParamKind kind = ParamKind::PositionalOrKeyword;
    bool required = true;
};

struct Signature {
    // The callable as messages name it: "generate_commutative_variables()" or
    // "CommutativeOperator.adjoint()".
    const char* display_name;
    std::span<const Param> params;
};

// Fills out[i] with a borrowed reference to the value of params[i], or nullptr
// when the argument was not given. Returns false with a TypeError set.
bool parse_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                     PyObject** out);

// Converters: each returns false with an exception set when the value does not
// convert. Messages follow the table of argument kinds.
bool to_u8(PyObject* value, std::uint8_t& out);    // OverflowError out of 0..255
bool to_label(PyObject* value, char32_t& out);     // a str of one code point
bool to_bool(PyObject* value, bool& out);          // True/False or a numpy bool
bool to_f64(PyObject* value, double& out);         // the float protocol
bool to_complex(PyObject* value, Complex64& out);  // the complex protocol

// Apply a converter to one named argument and rewrap its TypeError.
template <typename T, typename Converter>
bool convert_argument(const char* name, PyObject* value, T& out, Converter converter) {
    if (converter(value, out)) return true;
    rewrap_argument_error(name);
    return false;
}

// Python values of results.
inline PyObject* to_python(bool value) { return PyBool_FromLong(value ? 1 : 0); }
inline PyObject* to_python(double value) { return PyFloat_FromDouble(value); }
inline PyObject* to_python(Complex64 value) { return PyComplex_FromDoubles(value.re, value.im); }

}  // namespace tessarin::py
