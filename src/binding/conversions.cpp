// conversions.cpp: Python values into algebra values.
#include "conversions.hpp"

#include <string>

#include "args.hpp"

namespace tessarin::py {

// Returns false, leaving the exception set, when it derives only from BaseException
// (KeyboardInterrupt, SystemExit, tessarin's InternalError); probes then report Raised instead of
// a quiet "no".
bool clear_ordinary_error() {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return false;
    PyErr_Clear();
    return true;
}

namespace {

// Whether a value is a complex number that the float protocol would take all
// the same: numpy's complex scalars convert to float by dropping the imaginary
// part (with only a warning), so x * numpy.complex128(1j) would be zero. They
// are recognised, without importing numpy, as complex subclasses
// (complex128) or as numpy scalar types with __complex__ (complex64,
// clongdouble; numpy's real types have none).
bool is_lossy_complex(PyObject* value) {
    // Exact or subclassed float and int are never lossy, and any complex instance,
    // numpy.complex128 included, always is.
    if (PyFloat_Check(value) || PyLong_Check(value)) return false;
    if (PyComplex_Check(value)) return true;
    // Both attributes are looked up on the type, not the instance, so an instance attribute cannot
    // make a value count as complex.
    auto* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
    PyRef module = PyRef::steal(PyObject_GetAttrString(type, "__module__"));
    // A type without a readable __module__ counts as not lossy; its lookup error is cleared so the
    // probe goes on.
    if (!module) {
        PyErr_Clear();
        return false;
    }
    // Only a module that is a str equal to exactly "numpy" is checked further.
    if (!PyUnicode_Check(module.get()) || PyUnicode_CompareWithASCIIString(module.get(), "numpy") != 0) return false;
    // Among numpy types, having __complex__ is what marks a complex scalar; the missing-attribute
    // error is cleared.
    PyRef method = PyRef::steal(PyObject_GetAttrString(type, "__complex__"));
    if (!method) PyErr_Clear();
    return static_cast<bool>(method);
}

}  // namespace

Probe probe_real(PyObject* value, double& out) {
    // An exact float needs no lossy check and no protocol call.
    if (PyFloat_CheckExact(value)) {
        out = PyFloat_AS_DOUBLE(value);
        return Probe::Converted;
    }
    // Checked before to_f64 runs, so the float protocol cannot drop an imaginary part;
    // probe_complex takes such a value instead.
    if (is_lossy_complex(value)) return Probe::NotConverted;
    if (to_f64(value, out)) return Probe::Converted;
    return clear_ordinary_error() ? Probe::NotConverted : Probe::Raised;
}

Probe probe_complex(PyObject* value, Complex64& out) {
    if (to_complex(value, out)) return Probe::Converted;
    return clear_ordinary_error() ? Probe::NotConverted : Probe::Raised;
}

namespace {

template <typename M>
bool convert_monomial(PyObject* value, M& out, const char* failure) {
    using Op = typename M::operator_type;
    // An instance of the monomial class is copied, and an operator becomes the monomial of that
    // one operator.
    if (const M* monomial = unwrap<M>(value)) {
        out = *monomial;
        return true;
    }
    if (const Op* op = unwrap<Op>(value)) {
        out = M::from_operator(*op);
        return true;
    }
    double number = 0.0;
    switch (probe_real(value, number)) {
        case Probe::Converted:
            // Only the number 1 (1, 1.0) names a monomial, the identity of moment matrix 0; 2 or
            // 0.0 fall through to the TypeError.
            if (number == 1.0) {
                out = M::identity(0);
                return true;
            }
            break;
        case Probe::NotConverted: break;
        // The pending exception is kept rather than replaced by the TypeError.
        case Probe::Raised: return false;
    }
    raise_type_error(failure);
    return false;
}

// The failure message of a conversion to a class: "Couldn't convert to
// Python" and the class name.
std::string conversion_failure(ClassId id) { return std::string("Couldn't convert to Python") + class_name(id); }

template <typename P>
Probe probe_real_polynomial(PyObject* value, P& out) {
    using M = typename P::monomial_type;
    using Op = typename M::operator_type;
    // Tried in order: the polynomial class, then its monomial class, then its operator class, then
    // a real number.
    if (const P* polynomial = unwrap<P>(value)) {
        out = *polynomial;
        return Probe::Converted;
    }
    if (const M* monomial = unwrap<M>(value)) {
        out = P::from_monomial(*monomial);
        return Probe::Converted;
    }
    if (const Op* op = unwrap<Op>(value)) {
        out = P::from_operator(*op);
        return Probe::Converted;
    }
    double number = 0.0;
    const Probe probe = probe_real(value, number);
    // A real r becomes r on the identity of matrix 0, e.g. 2.5 gives {I_0 : 2.5}; NotConverted and
    // Raised are passed on unchanged.
    if (probe == Probe::Converted) out = P::from_monomial(M::identity(0), number);
    return probe;
}

template <typename P>
Probe probe_complex_polynomial(PyObject* value, P& out) {
    using M = typename P::monomial_type;
    using RealP = tessarin::Polynomial<M, double>;
    if (const P* polynomial = unwrap<P>(value)) {
        out = *polynomial;
        return Probe::Converted;
    }
    // The algebra classes never convert to numbers: skip the number protocol
    // (and the exception it would raise and clear) for them.
    if (!is_instance<RealP>(value) && !is_instance<M>(value) && !is_instance<typename M::operator_type>(value)) {
        Complex64 number{};
        switch (probe_complex(value, number)) {
            case Probe::Converted: out = P::from_monomial(M::identity(0), number); return Probe::Converted;
            // A non-ordinary exception from the complex protocol stops the probe before the real
            // conversion is tried.
            case Probe::Raised: return Probe::Raised;
            case Probe::NotConverted: break;
        }
    }
    // What remains goes through the family's real conversion and its result is promoted to complex
    // coefficients.
    RealP real;
    const Probe probe = probe_real_polynomial(value, real);
    if (probe == Probe::Converted) out = tessarin::promote(real);
    return probe;
}

template <typename P>
bool convert_polynomial(PyObject* value, P& out) {
    // NotConverted alone becomes the TypeError; Raised keeps the exception probe_polynomial left
    // set.
    switch (probe_polynomial(value, out)) {
        case Probe::Converted: return true;
        case Probe::Raised: return false;
        case Probe::NotConverted: break;
    }
    raise_type_error(conversion_failure(ClassOf<P>::id));
    return false;
}

template <typename M, typename C>
bool convert_constraint(PyObject* value, tessarin::Constraint<M, C>& out) {
    if (const auto* constraint = unwrap<tessarin::Constraint<M, C>>(value)) {
        out = *constraint;
        return true;
    }
    // Only complex-coefficient constraints take the real constraint of their family, promoted; a
    // real one takes only its own class.
    if constexpr (std::same_as<C, Complex64>) {
        if (const auto* real = unwrap<tessarin::Constraint<M, double>>(value)) {
            out = tessarin::promote(*real);
            return true;
        }
    }
    raise_type_error(conversion_failure(ClassOf<tessarin::Constraint<M, C>>::id));
    return false;
}

}  // namespace

template <typename P>
Probe probe_polynomial(PyObject* value, P& out) {
    // The coefficient type picks the probe at compile time.
    if constexpr (P::has_real_coefficients)
        return probe_real_polynomial(value, out);
    else
        return probe_complex_polynomial(value, out);
}

template <typename M, typename C>
bool to_polynomial(PyObject* value, tessarin::Polynomial<M, C>& out) {
    return convert_polynomial(value, out);
}

template <typename M, typename C>
bool to_constraint(PyObject* value, tessarin::Constraint<M, C>& out) {
    return convert_constraint(value, out);
}

// Explicit instantiations for every family, matching the extern template declarations of the
// header so other files link against these.
#define TESSARIN_CONVERSIONS(M, C)                                           \
    template Probe probe_polynomial(PyObject*, tessarin::Polynomial<M, C>&); \
    template bool to_polynomial(PyObject*, tessarin::Polynomial<M, C>&);     \
    template bool to_constraint(PyObject*, tessarin::Constraint<M, C>&);
TESSARIN_FOR_EACH_FAMILY(TESSARIN_CONVERSIONS)
#undef TESSARIN_CONVERSIONS

bool to_monomial(PyObject* value, tessarin::CommutativeMonomial& out) {
    return convert_monomial(value, out, "Couldn't convert to CommutativeMonomial");
}

bool to_monomial(PyObject* value, tessarin::NonCommutativeMonomial& out) {
    return convert_monomial(value, out, "Couldn't convert to NonCommutativeMonomial");
}

}  // namespace tessarin::py
