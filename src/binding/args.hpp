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

#include <array>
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

// A module function declared as a table entry, as methods are: its signature
// (the name its messages show and its parameters), its implementation, which
// receives the parsed arguments (values[i] for params[i], nullptr for an
// optional one not given), and its docstring ("name(sig)\n--\n\nProse.").
struct FunctionSpec {
    Signature signature;
    PyObject* (*impl)(PyObject* const* values);
    const char* name;
    const char* doc;
};

// The METH_FASTCALL | METH_KEYWORDS entry of Spec: parses the arguments and
// guards the call once for every function declared this way.
template <const FunctionSpec& Spec>
PyObject* function_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        std::array<PyObject*, Spec.signature.params.size()> values{};
        if (!parse_arguments(Spec.signature, args, nargs, kwnames, values.data())) return nullptr;
        return Spec.impl(values.data());
    });
}

// The method definition of Spec, for PyCFunction_NewEx (it lives as long as
// the process, as the function object needs).
template <const FunctionSpec& Spec>
PyMethodDef* function_def() {
    static PyMethodDef def = {Spec.name,
                              reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function_entry<Spec>)),
                              METH_FASTCALL | METH_KEYWORDS, Spec.doc};
    return &def;
}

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
