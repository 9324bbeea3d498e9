// args.cpp: call-shape checks and argument converters.
#include "args.hpp"

#include <string_view>
#include <vector>

namespace tessarin::py {

namespace {

// Comparing by value means keyword names that are not interned still match.
bool name_equals(PyObject* key, const char* name) {
    // Keyword names are interned str objects in practice; compare by value.
    return PyUnicode_CompareWithASCIIString(key, name) == 0;
}

// 'a'; 'a' and 'b'; 'a', 'b', and 'c' (the way the interpreter joins names).
std::string join_names(const std::vector<const char*>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i != 0) {
            // Exactly two names get " and " with no comma; three or more get ", " between them and
            // ", and " before the last.
            if (names.size() == 2)
                out += " and ";
            else if (i + 1 == names.size())
                out += ", and ";
            else
                out += ", ";
        }
        out += '\'';
        out += names[i];
        out += '\'';
    }
    return out;
}

// Used only inside error messages: when UTF-8 conversion fails, the error is cleared and "?" is
// shown, so the TypeError being built is not replaced.
std::string to_std_string(PyObject* str) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(str, &size);
    if (utf8 == nullptr) {
        PyErr_Clear();
        return "?";
    }
    return std::string(utf8, static_cast<std::size_t>(size));
}

}  // namespace

bool parse_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                     PyObject** out) {
    const auto& params = signature.params;
    const std::size_t count = params.size();
    std::size_t max_positional = 0;
    std::size_t min_positional = 0;
    // max_positional counts every parameter that is not keyword-only; min_positional is the
    // position of the last required one. For (a required, b optional, c keyword-only) that gives 1
    // and 2: "takes from 1 to 2".
    for (const auto& p : params) {
        if (p.kind == ParamKind::KeywordOnly) continue;
        ++max_positional;
        if (p.required) min_positional = max_positional;
    }
    // Clearing every slot first lets nullptr mean "not given" and lets a keyword that hits a
    // filled slot be detected.
    for (std::size_t i = 0; i < count; ++i) out[i] = nullptr;

    if (static_cast<std::size_t>(nargs) > max_positional) {
        std::string message = signature.display_name;
        if (min_positional == max_positional) {
            message += " takes " + std::to_string(max_positional);
        } else {
            message += " takes from " + std::to_string(min_positional) + " to " + std::to_string(max_positional);
        }
        message += " positional arguments but " + std::to_string(nargs) + (nargs == 1 ? " was" : " were") + " given";
        raise_type_error(message);
        return false;
    }
    // Positional values fill slots 0 to nargs - 1, so the Signature has to list every positional
    // parameter before any keyword-only one.
    for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];

    if (kwnames != nullptr) {
        // With the vectorcall convention, the value of keyword k follows the positional values, at
        // args[nargs + k].
        Py_ssize_t kwcount = PyTuple_GET_SIZE(kwnames);
        std::vector<const char*> positional_only_passed;
        for (Py_ssize_t k = 0; k < kwcount; ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            std::size_t found = count;
            bool positional_only = false;
            for (std::size_t i = 0; i < count; ++i) {
                if (!name_equals(key, params[i].name)) continue;
                // Positional-only names given as keywords are collected rather than failing at
                // once, so one message can list them all.
                if (params[i].kind == ParamKind::PositionalOnly) {
                    positional_only = true;
                    positional_only_passed.push_back(params[i].name);
                } else {
                    found = i;
                }
                break;
            }
            if (positional_only) continue;
            if (found == count) {
                raise_type_error(std::string(signature.display_name) + " got an unexpected keyword argument '" +
                                 to_std_string(key) + "'");
                return false;
            }
            // The slot is already taken by a positional value or by an earlier keyword of the same
            // name.
            if (out[found] != nullptr) {
                raise_type_error(std::string(signature.display_name) + " got multiple values for argument '" +
                                 params[found].name + "'");
                return false;
            }
            out[found] = args[nargs + k];
        }
        // This is reported only after all keywords are scanned, so an unexpected or repeated
        // keyword found later wins.
        if (!positional_only_passed.empty()) {
            std::string message = std::string(signature.display_name) +
                                  " got some positional-only arguments passed as keyword arguments: ";
            message += join_names(positional_only_passed);
            raise_type_error(message);
            return false;
        }
    }

    std::vector<const char*> missing_positional;
    std::vector<const char*> missing_keyword;
    for (std::size_t i = 0; i < count; ++i) {
        if (out[i] != nullptr || !params[i].required) continue;
        (params[i].kind == ParamKind::KeywordOnly ? missing_keyword : missing_positional).push_back(params[i].name);
    }
    // Missing positional arguments are reported before missing keyword-only ones; only the first
    // kind found raises.
    for (const auto* missing : {&missing_positional, &missing_keyword}) {
        if (missing->empty()) continue;
        std::string message = std::string(signature.display_name) + " missing " + std::to_string(missing->size()) +
                              " required " + (missing == &missing_positional ? "positional" : "keyword") +
                              (missing->size() == 1 ? " argument" : " arguments") + ": " + join_names(*missing);
        raise_type_error(message);
        return false;
    }
    return true;
}

bool to_u8(PyObject* value, std::uint8_t& out) {
    // Gives -1 with an error set for non-integers or values beyond long; a plain -1 has no error
    // and falls to the range check, so -1 and 256 both raise OverflowError.
    long v = PyLong_AsLong(value);  // the integer protocol: int or __index__
    if (v == -1 && PyErr_Occurred()) return false;
    if (v < 0 || v > 255) {
        PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
        return false;
    }
    out = static_cast<std::uint8_t>(v);
    return true;
}

bool to_label(PyObject* value, char32_t& out) {
    if (!PyUnicode_Check(value)) {
        raise_cast_error(value, "str");
        return false;
    }
    // The length is counted in code points: "ab" and "" raise ValueError, and any single
    // character, multi-byte or not, is read as its code point.
    if (PyUnicode_GET_LENGTH(value) != 1) {
        PyErr_SetString(PyExc_ValueError, "expected a string of length 1");
        return false;
    }
    out = static_cast<char32_t>(PyUnicode_READ_CHAR(value, 0));
    return true;
}

namespace {

// numpy.bool_ (numpy < 2 name) or numpy.bool, recognised without importing
// numpy: by the type's name and its __module__.
bool is_numpy_bool(PyObject* value) {
    PyTypeObject* type = Py_TYPE(value);
    // PyType_GetName returns a new reference, which the steal keeps; a failure is cleared so the
    // check just answers no.
    PyRef name = PyRef::steal(PyType_GetName(type));
    if (!name) {
        PyErr_Clear();
        return false;
    }
    if (PyUnicode_CompareWithASCIIString(name.get(), "bool_") != 0 &&
        PyUnicode_CompareWithASCIIString(name.get(), "bool") != 0)
        return false;
    PyRef module = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
    if (!module) {
        PyErr_Clear();
        return false;
    }
    // The module must be exactly "numpy" and a str.
    return PyUnicode_Check(module.get()) && PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0;
}

}  // namespace

bool to_bool(PyObject* value, bool& out) {
    // Only the two singletons and numpy bools convert; a Python int such as 1 falls through to the
    // cast error.
    if (value == Py_True || value == Py_False) {
        out = value == Py_True;
        return true;
    }
    if (is_numpy_bool(value)) {
        PyNumberMethods* number = Py_TYPE(value)->tp_as_number;
        if (number == nullptr || number->nb_bool == nullptr) {
            raise_type_error("object of type '" + type_name_of(value) + "' does not define a '__bool__' conversion");
            return false;
        }
        // nb_bool gives -1 with an exception set on failure, 0 for false and 1 for true.
        int truth = number->nb_bool(value);
        if (truth < 0) return false;
        out = truth != 0;
        return true;
    }
    raise_cast_error(value, "bool");
    return false;
}

bool to_f64(PyObject* value, double& out) {
    // An exact float is read directly; any other value goes through PyFloat_AsDouble, where -1.0
    // is ambiguous until PyErr_Occurred is checked.
    if (PyFloat_CheckExact(value)) {
        out = PyFloat_AS_DOUBLE(value);
        return true;
    }
    double v = PyFloat_AsDouble(value);
    if (v == -1.0 && PyErr_Occurred()) return false;
    out = v;
    return true;
}

bool to_complex(PyObject* value, Complex64& out) {
    // On failure PyComplex_AsCComplex sets the real part to -1.0; PyErr_Occurred tells that from a
    // genuine -1.0.
    Py_complex v = PyComplex_AsCComplex(value);
    if (v.real == -1.0 && PyErr_Occurred()) return false;
    out = Complex64{v.real, v.imag};
    return true;
}

}  // namespace tessarin::py
