// module_tree.hpp: registration helpers shared by the module start-ups.
#pragma once

#include "type_builder.hpp"

namespace tessarin::py {

// Appends `name` to the module's __all__ (creating the list if needed), then
// sets the attribute. Steals `value`. Returns false with an error set.
bool add_name(PyObject* module, const char* name, PyObject* value);

// Builds a class and adds it to `module` under its class name.
bool add_class(PyObject* module, const ClassSpec& spec);

// A module function is a row of its module's table, as a class is a ClassSpec:
// its FunctionSpec (signature, implementation, name, docstring) and whether
// its name enters the module's __all__ (the listed surface) or is an
// attribute only (private entry points of the package, additions).
enum class Listing : bool { Attribute, All };
struct FunctionRow {
    PyMethodDef* (*def)();
    Listing listing;
};
template <const FunctionSpec& Spec>
constexpr FunctionRow function_row(Listing listing) {
    return {function_def<Spec>, listing};
}

// Adds the functions of `rows` to `module` in order, each with __module__
// `public_module`.
bool add_functions(PyObject* module, const char* public_module, std::span<const FunctionRow> rows);

// Registration of each leaf module's contents, in the order of its __all__.
bool register_commutative_operators(PyObject* module);
bool register_noncommutative_operators(PyObject* module);
bool register_commutative_monomials(PyObject* module);
bool register_noncommutative_monomials(PyObject* module);
bool register_commutative_polynomials(PyObject* module);
bool register_noncommutative_polynomials(PyObject* module);
bool register_rewriting_strategy(PyObject* module);  // RewritingStrategy
bool register_relaxations(PyObject* module);

// The four constraint classes, registered first in `relaxations` in the order
// RealCoefficientsCommutativeConstraint, ComplexCoefficientsCommutativeConstraint,
// RealCoefficientsNonCommutativeConstraint, ComplexCoefficientsNonCommutativeConstraint.
bool register_constraint_classes(PyObject* module);

}  // namespace tessarin::py
