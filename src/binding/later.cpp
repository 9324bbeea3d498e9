// later.cpp: registrations of the modules whose classes are not built yet.
#include "module_tree.hpp"

namespace tessarin::py {

bool register_relaxations(PyObject* module) { return register_constraint_classes(module); }

}  // namespace tessarin::py
