// module_tree.hpp: registration helpers shared by the module start-ups.
#pragma once

#include "type_builder.hpp"

namespace tessarin::py {

// Appends `name` to the module's __all__ (creating the list if needed), then
// sets the attribute. Steals `value`. Returns false with an error set.
bool add_name(PyObject* module, const char* name, PyObject* value);

// Builds a class and adds it to `module` under its class name.
bool add_class(PyObject* module, const ClassSpec& spec);

// Adds a module-level function whose __module__ reads `public_module`.
bool add_function(PyObject* module, PyMethodDef* def, const char* public_module);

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
