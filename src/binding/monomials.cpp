// monomials.cpp: the classes CommutativeMonomial and NonCommutativeMonomial.
#include "args.hpp"
#include "arithmetic.hpp"
#include "constraints.hpp"
#include "module_tree.hpp"
#include "values.hpp"

namespace tessarin::py {

namespace {

// The two adjoint docstrings differ only in wording; monomial_methods picks the conjugate one for
// CommutativeMonomial and the Hermitian one for any other M, at compile time.
constexpr const char* kAdjointConjugateDoc = "adjoint($self)\n--\n\nReturn the complex conjugate of this monomial.";
constexpr const char* kAdjointHermitianDoc =
    "adjoint($self)\n--\n\nReturn the adjoint (Hermitian conjugate) of this monomial.";

template <typename M>
PyObject* monomial_adjoint(PyObject* self, PyObject* const*) {
    // The adjoint is computed in the core and handed to wrap, so the Python result is a new object
    // rather than self changed in place.
    return wrap(value_of<M>(self).adjoint());
}

template <typename M>
PyObject* monomial_str(PyObject* self) {
    return guarded([&] { return display_str(value_of<M>(self)); });
}

template <typename M>
Py_hash_t monomial_hash(PyObject* self) {
    // The core's finished hash goes through to_python_hash before the cast, so equal monomials
    // give equal Python hashes.
    return static_cast<Py_hash_t>(to_python_hash(value_of<M>(self).finished_hash()));
}

template <typename M>
Py_ssize_t monomial_len(PyObject* self) {
    // len() of a monomial reports its degree, so Python's len(m) equals the core degree.
    return value_of<M>(self).degree();
}

template <typename M>
PyObject* monomial_moment_matrix_id(PyObject* self, void*) {
    return PyLong_FromLong(value_of<M>(self).moment_matrix_id());
}

template <typename M>
const MethodDef monomial_methods[] = {
    {"adjoint", monomial_adjoint<M>,
     std::same_as<M, tessarin::CommutativeMonomial> ? kAdjointConjugateDoc : kAdjointHermitianDoc},
};

template <typename M>
const PyGetSetDef monomial_getsets[] = {
    {"moment_matrix_id", monomial_moment_matrix_id<M>, nullptr,
     "The identifier of the moment matrix (party) this monomial belongs to.", nullptr},
};

template <typename M>
bool add_monomial_class(PyObject* module) {
    // The same monomial_str fills both the str and the repr slot, so repr(m) and str(m) print the
    // same text; the instance size is that of Holder<M>, which carries the core value.
    ClassSpec spec{
        ClassOf<M>::id,
        sizeof(Holder<M>),
        0,
        {
            {Py_tp_dealloc, reinterpret_cast<void*>(holder_dealloc<M>)},
            {Py_tp_str, reinterpret_cast<void*>(monomial_str<M>)},
            {Py_tp_repr, reinterpret_cast<void*>(monomial_str<M>)},
            {Py_tp_hash, reinterpret_cast<void*>(monomial_hash<M>)},
            {Py_sq_length, reinterpret_cast<void*>(monomial_len<M>)},
        },
        monomial_methods<M>,
        monomial_getsets<M>,
    };
    // The arithmetic and comparison slots are appended after the fixed ones, in that order, so the
    // class gets operators, ==, < and the rest from the shared helpers.
    for (const auto& slots : {number_slots<M>(), comparison_slots<M>()})
        spec.slots.insert(spec.slots.end(), slots.begin(), slots.end());
    return add_class(module, spec);
}

}  // namespace

bool register_commutative_monomials(PyObject* module) {
    // Each register function instantiates add_monomial_class for one monomial type; the result is
    // false when add_class fails.
    return add_monomial_class<tessarin::CommutativeMonomial>(module);
}

bool register_noncommutative_monomials(PyObject* module) {
    return add_monomial_class<tessarin::NonCommutativeMonomial>(module);
}

}  // namespace tessarin::py
