// polynomials.cpp: the four polynomial classes (real and complex coefficients,
// commutative and non-commutative) and the evaluation of a polynomial into
// Python objects (change_variables).
#include <string>
#include <utility>

#include "args.hpp"
#include "arithmetic.hpp"
#include "constraints.hpp"
#include "module_tree.hpp"
#include "values.hpp"

namespace tessarin::py {

namespace {

// Each docstring opens with a signature line, then "--" and a blank line. CPython reads this
// layout into __text_signature__, so inspect.signature can show the parameters, with $self marking
// the bound instance.
constexpr const char* kChopRealDoc =
    "chop($self, delta=1e-10)\n--\n\n"
    "Return a copy without the terms whose coefficient is small.\n\n"
    "A term is kept when the absolute value of its coefficient is greater than\n"
    "``delta``; coefficients whose absolute value is at most ``delta`` (and NaN) are\n"
    "removed.";
// Complex chop runs in two passes. Real and imaginary parts are zeroed first, then the modulus
// test runs. So 1e-12+3j keeps its term as 3j, while 1e-12+1e-12j loses its term.
constexpr const char* kChopComplexDoc =
    "chop($self, delta=1e-10)\n--\n\n"
    "Return a copy without the small parts of its coefficients.\n\n"
    "Real parts and imaginary parts whose absolute value is at most ``delta`` are set\n"
    "to zero first; then the terms whose coefficient has a modulus of at most\n"
    "``delta`` are removed.";
constexpr const char* kDegreeDoc =
    "degree($self)\n--\n\n"
    "Return the maximum total degree among all monomials (0 for a constant and for\n"
    "the zero polynomial).";
constexpr const char* kAdjointCommutativeDoc = "adjoint($self)\n--\n\nReturn the complex conjugate of this polynomial.";
constexpr const char* kAdjointNonCommutativeDoc =
    "adjoint($self)\n--\n\nReturn the adjoint (Hermitian conjugate) of this polynomial.";
// With no delta the test is exact: a stored term with coefficient 0 makes the polynomial non-zero.
constexpr const char* kIsZeroDoc =
    "is_zero($self, delta=None)\n--\n\n"
    "Check whether the polynomial is nil (has no term at all; a term whose\n"
    "coefficient is 0 still counts).\n\n"
    "When ``delta`` is given, the polynomial is chopped with :meth:`chop` first.";
constexpr const char* kAsDictDoc =
    "as_dict($self)\n--\n\n"
    "Return a new dict from each monomial to its coefficient, in ascending monomial\n"
    "order.";
constexpr const char* kByMomentMatrixIdDoc =
    "by_moment_matrix_id($self)\n--\n\n"
    "Group the terms by the moment matrix of their monomial.\n\n"
    "Returns a dict from each moment matrix identifier, in ascending order, to a new\n"
    "polynomial holding exactly the terms of that moment matrix.";

// The macro exists only so the non-commutative docstring can append a paragraph by literal
// concatenation. It is undefined again right after the four docstrings.
#define TESSARIN_CHANGE_VARIABLES_REAL_DOC                                              \
    "change_variables($self, mapping)\n--\n\n"                                          \
    "Replace every monomial by a Python object and sum the results.\n\n"                \
    "Each monomial of the polynomial is looked up in ``mapping`` (a dict keyed by\n"    \
    "monomials, with the dict's own item lookup); its image is multiplied by the\n"     \
    "corresponding coefficient (``image * coefficient``, the coefficient a Python\n"    \
    "number on the right) and all terms are summed from the left, without a starting\n" \
    "zero. The values can be any Python objects supporting ``*`` and ``+`` through\n"   \
    "``__mul__`` and ``__add__``, such as the variables of a modelling library.\n\n"    \
    "Raises ValueError if a monomial key is missing from ``mapping`` or if the\n"       \
    "polynomial is the zero polynomial; an exception raised by a value's ``*`` or\n"    \
    "``+`` passes through unchanged. Every term is still looked up and multiplied\n"    \
    "after a failure; the first failure is raised."

constexpr const char* kChangeVariablesCommutativeDoc = TESSARIN_CHANGE_VARIABLES_REAL_DOC;
constexpr const char* kChangeVariablesNonCommutativeDoc = TESSARIN_CHANGE_VARIABLES_REAL_DOC
    "\n\nIn complex-valued problems, complex variables must also have a ``conj``\n"
    "method.";
// The complex docstrings refer to the real class of the same kind instead of repeating the full
// text.
constexpr const char* kChangeVariablesComplexCommutativeDoc =
    "change_variables($self, mapping)\n--\n\n"
    "Replace every monomial by a Python object and sum the results, the coefficients\n"
    "being Python complex numbers. See\n"
    ":meth:`RealCoefficientsCommutativePolynomial.change_variables` for the full\n"
    "documentation.";
constexpr const char* kChangeVariablesComplexNonCommutativeDoc =
    "change_variables($self, mapping)\n--\n\n"
    "Replace every monomial by a Python object and sum the results, the coefficients\n"
    "being Python complex numbers. See\n"
    ":meth:`RealCoefficientsNonCommutativePolynomial.change_variables` for the full\n"
    "documentation.";

#undef TESSARIN_CHANGE_VARIABLES_REAL_DOC

// Picks the docstring from two compile-time traits. For example, complex coefficients with a
// non-commutative monomial select kChangeVariablesComplexNonCommutativeDoc.
template <typename P>
constexpr const char* change_variables_doc() {
    if constexpr (P::has_real_coefficients)
        return P::is_commutative ? kChangeVariablesCommutativeDoc : kChangeVariablesNonCommutativeDoc;
    else
        return P::is_commutative ? kChangeVariablesComplexCommutativeDoc : kChangeVariablesComplexNonCommutativeDoc;
}

// The parameter lists of the methods.
constexpr Param kDeltaParams[] = {{"delta", ParamKind::PositionalOrKeyword, false}};
// One required parameter, so args[0] is always set when change_variables runs.
constexpr Param kMappingParams[] = {{"mapping"}};

// args[0] is nullptr when delta was omitted, leaving the 1e-10 default shown in the docstring. A
// value that to_f64 rejects returns with the conversion error set.
template <typename P>
PyObject* polynomial_chop(PyObject* self, PyObject* const* args) {
    double delta = 1e-10;
    if (args[0] != nullptr && !convert_argument("delta", args[0], delta, to_f64)) return nullptr;
    return wrap(value_of<P>(self).chop(delta));
}

// An omitted delta and delta=None both take the exact path. Any other value is converted and
// passed to the chopping overload.
template <typename P>
PyObject* polynomial_is_zero(PyObject* self, PyObject* const* args) {
    const P& p = value_of<P>(self);
    if (args[0] == nullptr || args[0] == Py_None) return to_python(p.is_zero());
    // The 0.0 start value is always overwritten on success; on failure the function returns before
    // it is used.
    double delta = 0.0;
    if (!convert_argument("delta", args[0], delta, to_f64)) return nullptr;
    return to_python(p.is_zero(delta));
}

// Degree values go through PyLong_FromLong, so they are limited to the range of a C long.
template <typename P>
PyObject* polynomial_degree(PyObject* self, PyObject* const*) {
    return PyLong_FromLong(value_of<P>(self).degree());
}

template <typename P>
PyObject* polynomial_adjoint(PyObject* self, PyObject* const*) {
    return wrap(value_of<P>(self).adjoint());
}

// Terms are inserted in the polynomial's iteration order, which fixes the dict's ordering. On any
// failure, the partly filled dict is released with its PyRef.
template <typename P>
PyObject* polynomial_as_dict(PyObject* self, PyObject* const*) {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& term : value_of<P>(self)) {
        PyRef key = PyRef::steal(wrap(term.monomial));
        if (!key) return nullptr;
        PyRef coefficient = PyRef::steal(to_python(term.coefficient));
        if (!coefficient || PyDict_SetItem(dict.get(), key.get(), coefficient.get()) < 0) return nullptr;
    }
    return dict.release();
}

// by_moment_matrix_id() returns a temporary that the range-for keeps alive. Its parts can
// therefore be moved into the new wrappers rather than copied.
template <typename P>
PyObject* polynomial_by_moment_matrix_id(PyObject* self, PyObject* const*) {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return nullptr;
    for (auto& [id, part] : value_of<P>(self).by_moment_matrix_id()) {
        PyRef key = PyRef::steal(PyLong_FromLong(id));
        if (!key) return nullptr;
        PyRef polynomial = PyRef::steal(wrap(std::move(part)));
        if (!polynomial || PyDict_SetItem(dict.get(), key.get(), polynomial.get()) < 0) return nullptr;
    }
    return dict.release();
}

// ---------------------------------------------------------------------------
// change_variables

// The first exception of a walk that goes on after it: keep() takes the
// pending exception if none is kept yet and discards it otherwise; raise()
// sets the kept one again.
class FirstFailure {
   public:
    FirstFailure() = default;
    FirstFailure(const FirstFailure&) = delete;
    FirstFailure& operator=(const FirstFailure&) = delete;
    // Drops a kept exception that was never handed back through raise().
    ~FirstFailure() {
#if PY_VERSION_HEX >= 0x030C0000
        Py_XDECREF(exception_);
#else
        Py_XDECREF(type_);
        Py_XDECREF(value_);
        Py_XDECREF(traceback_);
#endif
    }

    bool failed() const {
#if PY_VERSION_HEX >= 0x030C0000
        return exception_ != nullptr;
#else
        return type_ != nullptr;
#endif
    }

    // Must be called while an exception is pending. Every later failure is cleared, so only the
    // first one reaches the caller.
    void keep() {
        if (failed()) {
            PyErr_Clear();
            return;
        }
#if PY_VERSION_HEX >= 0x030C0000
        exception_ = PyErr_GetRaisedException();
#else
        PyErr_Fetch(&type_, &value_, &traceback_);
#endif
    }

    // std::exchange empties the fields as ownership passes to the interpreter. The destructor then
    // releases nothing twice. The nullptr return lets callers write return failure.raise().
    PyObject* raise() {
#if PY_VERSION_HEX >= 0x030C0000
        PyErr_SetRaisedException(std::exchange(exception_, nullptr));
#else
        PyErr_Restore(std::exchange(type_, nullptr), std::exchange(value_, nullptr),
                      std::exchange(traceback_, nullptr));
#endif
        return nullptr;
    }

   private:
#if PY_VERSION_HEX >= 0x030C0000
    PyObject* exception_ = nullptr;
#else
    PyObject* type_ = nullptr;
    PyObject* value_ = nullptr;
    PyObject* traceback_ = nullptr;
#endif
};

// mapping[key] with the dict's own lookup (no __getitem__ or __missing__ of a
// subclass): a new reference, or nullptr with or without an error set.
PyObject* dict_lookup(PyObject* mapping, PyObject* key) {
#if PY_VERSION_HEX >= 0x030D0000
    // PyDict_GetItemRef returns -1 on error, 0 when the key is absent (value stays nullptr, no
    // error), and 1 with a new reference.
    PyObject* value = nullptr;
    if (PyDict_GetItemRef(mapping, key, &value) < 0) return nullptr;
    return value;
#else
    // Borrowed: take a reference before any other Python code can run.
    return Py_XNewRef(PyDict_GetItemWithError(mapping, key));
#endif
}

// The value of one term, mapping[m] * c, or nullptr with an error set.
template <typename P>
PyObject* term_value(PyObject* mapping, const typename P::Term& term) {
    // The monomial is wrapped into a fresh Python key, so lookup uses the key type's hashing and
    // equality.
    PyRef key = PyRef::steal(wrap(term.monomial));
    if (!key) return nullptr;
    PyRef image = PyRef::steal(dict_lookup(mapping, key.get()));
    // A null image without a pending error means the key is absent, which is reported as
    // ValueError. An error raised during lookup, for example by a key's __eq__, is passed on
    // unchanged.
    if (!image) {
        if (PyErr_Occurred()) return nullptr;
        return raise_value_error(str_format("Couldn't find monomial {} in the provided mapping.", term.monomial));
    }
    PyRef coefficient = PyRef::steal(to_python(term.coefficient));
    if (!coefficient) return nullptr;
    // The image is the left operand, so its __mul__ is tried first with the Python coefficient as
    // argument.
    return PyNumber_Multiply(image.get(), coefficient.get());
}

template <typename P>
PyObject* polynomial_change_variables(PyObject* self, PyObject* const* args) {
    PyObject* mapping = args[0];
    // PyDict_Check also accepts dict subclasses. dict_lookup still bypasses their __getitem__.
    if (!PyDict_Check(mapping)) {
        raise_cast_error(mapping, "dict");
        rewrap_argument_error("mapping");
        return nullptr;
    }
    // The polynomial belongs to self, which the call keeps alive and
    // which nothing can change.
    const P& p = value_of<P>(self);
    // Summation has no starting zero, so an empty polynomial would have no value to return.
    if (p.empty()) return raise_value_error("Can't replace the Zero polynomial.");

    FirstFailure failure;
    PyRef result;
    // Trace for terms t1, t2, t3 where t2's monomial is missing: t1 becomes result, t2's
    // ValueError is kept, and t3 is still looked up and multiplied but then skipped. The
    // ValueError from t2 is raised.
    for (const auto& term : p) {
        PyRef value = PyRef::steal(term_value<P>(mapping, term));
        if (!value) {
            failure.keep();
            continue;
        }
        // Once a failure is kept, products are computed but no longer added. This keeps the first
        // exception the one reported.
        if (failure.failed()) continue;
        // The first product becomes the result directly, so objects that cannot be added to 0
        // still work. One term returns just image * coefficient.
        if (!result) {
            result = std::move(value);
            continue;
        }
        result = PyRef::steal(PyNumber_Add(result.get(), value.get()));
        // A failed addition leaves result empty. This is harmless, because every later iteration
        // stops at the failed() check before touching result.
        if (!result) failure.keep();
    }
    if (failure.failed()) return failure.raise();
    return result.release();
}

// ---------------------------------------------------------------------------
// Class

template <typename P>
PyObject* polynomial_is_real(PyObject*, void*) {
    // Depends only on the class's compile-time trait, never on the coefficient values.
    return to_python(P::has_real_coefficients);
}

// Only change_variables, chop and is_zero take parameters. The others are registered without a
// parameter list.
template <typename P>
const MethodDef polynomial_methods[] = {
    {"change_variables", polynomial_change_variables<P>, change_variables_doc<P>(), kMappingParams},
    {"as_dict", polynomial_as_dict<P>, kAsDictDoc},
    {"by_moment_matrix_id", polynomial_by_moment_matrix_id<P>, kByMomentMatrixIdDoc},
    {"degree", polynomial_degree<P>, kDegreeDoc},
    {"adjoint", polynomial_adjoint<P>, P::is_commutative ? kAdjointCommutativeDoc : kAdjointNonCommutativeDoc},
    {"chop", polynomial_chop<P>, P::has_real_coefficients ? kChopRealDoc : kChopComplexDoc, kDeltaParams},
    {"is_zero", polynomial_is_zero<P>, kIsZeroDoc, kDeltaParams},
};

// The null setter makes is_real read-only.
template <typename P>
const PyGetSetDef polynomial_getsets[] = {
    {"is_real", polynomial_is_real<P>, nullptr,
     "Whether the class has real coefficients (whatever the coefficients' values are).", nullptr},
};

// Methods and getters come from the per-type tables above. Display, number and comparison slots
// are appended in that order before the class is added to module.
template <typename P>
bool add_polynomial_class(PyObject* module) {
    // No hash: a class with comparisons and no hash gets __hash__ = None.
    ClassSpec spec{
        ClassOf<P>::id, sizeof(Holder<P>), 0, {}, polynomial_methods<P>, polynomial_getsets<P>,
    };
    for (const auto& slots : {display_slots<P>(), number_slots<P>(), comparison_slots<P>()})
        spec.slots.insert(spec.slots.end(), slots.begin(), slots.end());
    return add_class(module, spec);
}

}  // namespace

// The two polynomial classes of one kind, each in its module.
template <bool Commutative>
bool register_polynomials_of_kind(PyObject* module) {
    // For each family, the body returns true for families of the other kind. Otherwise it returns
    // the result of adding the class, so a failed add_class makes the whole registration report
    // false.
    return for_each_family([&]<typename M, typename C>() {
        return is_commutative_monomial<M> != Commutative || add_polynomial_class<tessarin::Polynomial<M, C>>(module);
    });
}

// register_polynomials_of_kind<true> adds the commutative families' polynomial classes to module.
bool register_commutative_polynomials(PyObject* module) { return register_polynomials_of_kind<true>(module); }

bool register_noncommutative_polynomials(PyObject* module) { return register_polynomials_of_kind<false>(module); }

}  // namespace tessarin::py
