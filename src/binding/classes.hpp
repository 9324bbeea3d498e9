// classes.hpp: the registry of Python classes and the holder of each value.
//
// Every Python class of the extension holds exactly one C++ value in a
// Holder<T>. ClassOf<T> names the class of a value type; wrap() makes a new
// instance holding a value, unwrap() reads the value of an instance (or tells
// that the object is not one). Type objects are created at start-up and live
// for the process.
//
// The registry has one row per class id: its public module, its name and its
// docstring. Every text about a class (the type's __module__ and __qualname__,
// "Class.method()" in call-shape messages, the cast error's class name, the
// "Python..." names of conversion errors) is derived from that row.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

#include "errors.hpp"

namespace tessarin::py {

enum class ClassId : std::uint8_t {
    CommutativeOperator,
    NonCommutativeOperator,
    CommutativeMonomial,
    NonCommutativeMonomial,
    RealCoefficientsCommutativePolynomial,
    ComplexCoefficientsCommutativePolynomial,
    RealCoefficientsNonCommutativePolynomial,
    ComplexCoefficientsNonCommutativePolynomial,
    RealCoefficientsCommutativeConstraint,
    ComplexCoefficientsCommutativeConstraint,
    RealCoefficientsNonCommutativeConstraint,
    ComplexCoefficientsNonCommutativeConstraint,
    RealValuedCommutativeMomentMatrix,
    ComplexValuedCommutativeMomentMatrix,
    RealValuedNonCommutativeMomentMatrix,
    ComplexValuedNonCommutativeMomentMatrix,
    RealValuedCommutativeSdpRelaxation,
    ComplexValuedCommutativeSdpRelaxation,
    RealValuedNonCommutativeSdpRelaxation,
    ComplexValuedNonCommutativeSdpRelaxation,
    RewritingStrategy,
    Count,
};

// The four-class families (polynomials, constraints, moment matrices,
// relaxations) list their ids in the order real/commutative,
// complex/commutative, real/non-commutative, complex/non-commutative; the
// operator and monomial pairs commutative, non-commutative. The id of one
// member from the family's first id:
constexpr ClassId class_id_of(ClassId first, bool commutative, bool real = true) {
    return static_cast<ClassId>(static_cast<int>(first) + (commutative ? 0 : 2) + (real ? 0 : 1));
}
constexpr ClassId pair_id_of(ClassId first, bool commutative) {
    return static_cast<ClassId>(static_cast<int>(first) + (commutative ? 0 : 1));
}

// A row of the registry.
struct ClassRow {
    const char* module;  // the public module ("tessarin.relaxations")
    const char* name;    // the class name ("RealValuedCommutativeSdpRelaxation")
    const char* doc;     // the class docstring, or nullptr
};
const ClassRow& class_row(ClassId id);

// The Python class name ("CommutativeOperator").
inline const char* class_name(ClassId id) { return class_row(id).name; }
// "tessarin.polynomials.commutative_polynomials.CommutativeOperator".
const char* qualified_class_name(ClassId id);
// The registered type object (borrowed), or nullptr before start-up made it.
PyTypeObject* class_type(ClassId id);
void set_class_type(ClassId id, PyTypeObject* type);

// Specialised next to each value type: static constexpr ClassId id.
template <typename T>
struct ClassOf;

template <typename T>
struct Holder {
    PyObject_HEAD T value;
};

template <typename T>
void holder_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<Holder<T>*>(self)->value.~T();
    type->tp_free(self);
    Py_DECREF(type);
}

// A new instance of T's class holding `value`; nullptr with an error set.
template <typename T>
PyObject* wrap(T value) {
    PyTypeObject* type = class_type(ClassOf<T>::id);
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    try {
        new (&reinterpret_cast<Holder<T>*>(self)->value) T(std::move(value));
    } catch (...) {
        // The value never existed: free the bare object without its destructor.
        Py_TYPE(self)->tp_free(self);
        Py_DECREF(type);
        PyErr_NoMemory();
        return nullptr;
    }
    return self;
}

// Whether `object` is an instance of T's class (subclasses count; only the
// relaxation classes can have them).
template <typename T>
bool is_instance(PyObject* object) {
    return PyObject_TypeCheck(object, class_type(ClassOf<T>::id));
}

// The held value, or nullptr when `object` is not an instance (no error set).
template <typename T>
const T* unwrap(PyObject* object) {
    if (!is_instance<T>(object)) return nullptr;
    return &reinterpret_cast<Holder<T>*>(object)->value;
}

// The held value of `self` whose class the caller has already checked.
template <typename T>
const T& value_of(PyObject* self) {
    return reinterpret_cast<Holder<T>*>(self)->value;
}

}  // namespace tessarin::py
