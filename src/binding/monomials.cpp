// monomials.cpp: the classes CommutativeMonomial and NonCommutativeMonomial.
#include "args.hpp"
#include "arithmetic.hpp"
#include "constraints.hpp"
#include "module_tree.hpp"
#include "values.hpp"

namespace tessarin::py {

namespace {

template <typename M>
struct MonomialTexts;

template <>
struct MonomialTexts<tessarin::CommutativeMonomial> {
    static constexpr const char* qualified_name = "tessarin.polynomials.commutative_polynomials.CommutativeMonomial";
    static constexpr const char* adjoint_name = "CommutativeMonomial.adjoint()";
    static constexpr const char* class_doc =
        "A monomial of commutative scalar variables.\n\n"
        "It represents a product of :class:`CommutativeOperator` instances raised to\n"
        "non-negative integer powers, such as ``x_(0)^2 * x_(1)``; the order of the\n"
        "factors does not matter.";
    static constexpr const char* adjoint_doc =
        "adjoint($self)\n--\n\nReturn the complex conjugate of this monomial.";
};

template <>
struct MonomialTexts<tessarin::NonCommutativeMonomial> {
    static constexpr const char* qualified_name =
        "tessarin.polynomials.noncommutative_polynomials.NonCommutativeMonomial";
    static constexpr const char* adjoint_name = "NonCommutativeMonomial.adjoint()";
    static constexpr const char* class_doc =
        "A monomial of non-commutative operators.\n\n"
        "It represents an ordered product of :class:`NonCommutativeOperator` instances,\n"
        "such as ``A(0) * A(1) * A(0)``.";
    static constexpr const char* adjoint_doc =
        "adjoint($self)\n--\n\nReturn the adjoint (Hermitian conjugate) of this monomial.";
};

template <typename M>
PyObject* monomial_adjoint(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr Signature signature{MonomialTexts<M>::adjoint_name, {}};
        if (!parse_arguments(signature, args, nargs, kwnames, nullptr)) return nullptr;
        return wrap(value_of<M>(self).adjoint());
    });
}

template <typename M>
PyObject* monomial_str(PyObject* self) {
    return guarded([&] { return display_str(value_of<M>(self)); });
}

template <typename M>
Py_hash_t monomial_hash(PyObject* self) {
    return static_cast<Py_hash_t>(to_python_hash(value_of<M>(self).finished_hash()));
}

template <typename M>
Py_ssize_t monomial_len(PyObject* self) {
    return value_of<M>(self).degree();
}

template <typename M>
PyObject* monomial_moment_matrix_id(PyObject* self, void*) {
    return PyLong_FromLong(value_of<M>(self).moment_matrix_id());
}

template <typename M>
const MethodDef monomial_methods[] = {
    {"adjoint", monomial_adjoint<M>, MonomialTexts<M>::adjoint_doc},
};

template <typename M>
const PyGetSetDef monomial_getsets[] = {
    {"moment_matrix_id", monomial_moment_matrix_id<M>, nullptr,
     "The identifier of the moment matrix (party) this monomial belongs to.", nullptr},
};

template <typename M>
bool add_monomial_class(PyObject* module) {
    ClassSpec spec{
        ClassOf<M>::id,
        MonomialTexts<M>::qualified_name,
        MonomialTexts<M>::class_doc,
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
    for (const auto& slots : {number_slots<M>(), comparison_slots<M>()})
        spec.slots.insert(spec.slots.end(), slots.begin(), slots.end());
    return add_class(module, spec);
}

}  // namespace

bool register_commutative_monomials(PyObject* module) {
    return add_monomial_class<tessarin::CommutativeMonomial>(module);
}

bool register_noncommutative_monomials(PyObject* module) {
    return add_monomial_class<tessarin::NonCommutativeMonomial>(module);
}

}  // namespace tessarin::py
