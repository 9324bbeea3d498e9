// later.cpp: registrations of the modules whose classes are not built yet.
#include "module_tree.hpp"

namespace tessarin::py {

bool register_commutative_polynomials(PyObject*) { return true; }
bool register_noncommutative_polynomials(PyObject*) { return true; }
bool register_relaxations(PyObject*) { return true; }

}  // namespace tessarin::py
