// constraints.cpp: the four constraint classes and the comparison slots of
// the algebra classes that build them.
#include "constraints.hpp"

#include <optional>
#include <utility>

#include "args.hpp"
#include "conversions.hpp"
#include "module_tree.hpp"

namespace tessarin::py {

namespace {

template <typename M, typename C>
using Side = tessarin::ConstraintSide<M, C>;

// Whether the object is an operator, monomial or polynomial of M's family:
// those never convert to numbers, so the number protocol is not asked.
template <typename M>
bool is_family_algebra(PyObject* value) {
    return is_instance<typename M::operator_type>(value) || is_instance<M>(value) ||
           is_instance<tessarin::Polynomial<M, double>>(value) ||
           is_instance<tessarin::Polynomial<M, Complex64>>(value);
}

// A side with coefficients C: a number as a scalar side (real: what the
// float protocol takes; complex: what the complex protocol takes, real
// numbers too), otherwise what the family's C-coefficient polynomial
// conversion takes (a polynomial, a monomial, an operator) as a polynomial
// side.
template <typename M, typename C>
Probe try_into_side(PyObject* value, std::optional<Side<M, C>>& out) {
    if (!is_family_algebra<M>(value)) {
        C number{};
        // A value that is not a number is not taken by the polynomial
        // conversion either (its only other candidates are algebra objects).
        const Probe probe = [&] {
            if constexpr (is_real_coefficient<C>)
                return probe_real(value, number);
            else
                return probe_complex(value, number);
        }();
        if (probe == Probe::Converted) out.emplace(number);
        return probe;
    }
    tessarin::Polynomial<M, C> polynomial;
    const Probe probe = probe_polynomial(value, polynomial);
    if (probe == Probe::Converted) out.emplace(std::move(polynomial));
    return probe;
}

// The constraint with coefficients C of two sides, into `made`, when both
// convert.
template <typename M, typename C>
Probe try_into_constraint(PyObject* left, PyObject* right, tessarin::ConstraintKind kind, PyObject*& made) {
    std::optional<Side<M, C>> lhs, rhs;
    Probe probe = try_into_side<M, C>(left, lhs);
    if (probe == Probe::Converted) probe = try_into_side<M, C>(right, rhs);
    if (probe == Probe::Converted) made = wrap(tessarin::Constraint<M, C>{std::move(*lhs), std::move(*rhs), kind});
    return probe;
}

template <typename M>
constexpr const char* kMakeFailure =
    is_commutative_monomial<M>
        ? "Couldn't build a commutative Constraint from the provided operands. Both sides must be coercible to a "
          "commutative polynomial or scalar."
        : "Couldn't build a non-commutative Constraint from the provided operands. Both sides must be coercible to a "
          "non-commutative polynomial or scalar.";

// A constraint of M's family from two Python objects: real coefficients when
// both sides convert as real sides, else complex coefficients when both
// convert as complex sides, else TypeError. Ordinary conversion errors are
// only a "no"; anything else (KeyboardInterrupt from __float__) passes.
template <typename M>
PyObject* make_constraint(PyObject* left, PyObject* right, tessarin::ConstraintKind kind) {
    PyObject* made = nullptr;
    Probe probe = try_into_constraint<M, double>(left, right, kind, made);
    if (probe == Probe::NotConverted) probe = try_into_constraint<M, Complex64>(left, right, kind, made);
    if (probe == Probe::Converted) return made;
    if (probe == Probe::Raised) return nullptr;
    return raise_type_error(kMakeFailure<M>);
}

// The monomial type of the family of a class's value type.
template <typename T>
struct FamilyMonomial {
    using type = typename T::monomial_type;
};
template <typename Kind>
struct FamilyMonomial<tessarin::Operator<Kind>> {
    using type = tessarin::MonomialOf<tessarin::Operator<Kind>>;
};
template <MonomialType M>
struct FamilyMonomial<M> {
    using type = M;
};

template <typename T>
PyObject* richcompare(PyObject* a, PyObject* b, int op) {
    using M = typename FamilyMonomial<T>::type;
    return guarded([&]() -> PyObject* {
        switch (op) {
            case Py_EQ:
            case Py_GE:
            case Py_LE:
                if (!is_instance<T>(a)) Py_RETURN_NOTIMPLEMENTED;
                if (op == Py_EQ) return make_constraint<M>(a, b, tessarin::ConstraintKind::Equality);
                if (op == Py_GE) return make_constraint<M>(a, b, tessarin::ConstraintKind::Inequality);
                return make_constraint<M>(b, a, tessarin::ConstraintKind::Inequality);
            case Py_NE: {
                PyRef equal = PyRef::steal(PyObject_RichCompare(a, b, Py_EQ));
                if (!equal) return nullptr;
                const int truth = PyObject_IsTrue(equal.get());
                if (truth < 0) return nullptr;
                return to_python(truth == 0);
            }
            default: Py_RETURN_NOTIMPLEMENTED;
        }
    });
}

// ---------------------------------------------------------------------------
// Constraint classes

template <typename M, typename C>
PyObject* side_to_python(const Side<M, C>& side) {
    if (side.is_scalar()) return to_python(side.scalar());
    return wrap(side.polynomial());
}

template <typename K>
PyObject* constraint_lhs(PyObject* self, void*) {
    return guarded([&] { return side_to_python(value_of<K>(self).lhs); });
}

template <typename K>
PyObject* constraint_rhs(PyObject* self, void*) {
    return guarded([&] { return side_to_python(value_of<K>(self).rhs); });
}

template <typename K>
PyObject* constraint_is_equality(PyObject* self, void*) {
    return to_python(value_of<K>(self).is_equality());
}

template <typename K>
PyObject* constraint_is_inequality(PyObject* self, void*) {
    return to_python(value_of<K>(self).is_inequality());
}

template <typename K>
const PyGetSetDef constraint_getsets[] = {
    {"lhs", constraint_lhs<K>, nullptr, "The left side: a polynomial, or a number.", nullptr},
    {"rhs", constraint_rhs<K>, nullptr, "The right side: a polynomial, or a number.", nullptr},
    {"is_equality", constraint_is_equality<K>, nullptr, "Whether the constraint reads lhs == rhs.", nullptr},
    {"is_inequality", constraint_is_inequality<K>, nullptr, "Whether the constraint reads lhs >= rhs.", nullptr},
};

// No docstring, no comparison and no hash of their own: constraint objects
// compare and hash by identity.
template <typename M, typename C>
bool add_constraint_class(PyObject* module) {
    using K = tessarin::Constraint<M, C>;
    ClassSpec spec{
        ClassOf<K>::id, sizeof(Holder<K>), 0, display_slots<K>(), {}, constraint_getsets<K>,
    };
    return add_class(module, spec);
}

}  // namespace

template <typename T>
std::vector<PyType_Slot> comparison_slots() {
    return {{Py_tp_richcompare, reinterpret_cast<void*>(richcompare<T>)}};
}

#define TESSARIN_COMPARISON_SLOTS(T) template std::vector<PyType_Slot> comparison_slots<T>();
TESSARIN_FOR_EACH_ALGEBRA_VALUE(TESSARIN_COMPARISON_SLOTS)
#undef TESSARIN_COMPARISON_SLOTS

bool register_constraint_classes(PyObject* module) {
    return for_each_family([&]<typename M, typename C>() { return add_constraint_class<M, C>(module); });
}

}  // namespace tessarin::py
