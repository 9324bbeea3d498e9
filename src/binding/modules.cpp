// modules.cpp: the module tree of tessarin._accelerate and its start-up.
//
//   _accelerate
//   +-- polynomials                      RewritingStrategy
//   |   +-- commutative_polynomials
//   |   |   +-- _commutative_operators     CommutativeOperator, generate_commutative_variables
//   |   |   +-- _commutative_monomials     CommutativeMonomial
//   |   |   +-- _commutative_polynomials   the two commutative polynomial classes
//   |   +-- noncommutative_polynomials     (the same three leaves, non-commutative)
//   +-- relaxations                      constraints, moment matrices, relaxations, get_relaxation
//
// Every module is created once per process; each PyInit_ entry point returns
// the module of its own name, building it (and its children) on first use.
// Submodules are entered into sys.modules under their dotted names; the six
// leaves drop their kind prefix there (".._operators", "._monomials",
// "._polynomials").
#include <string>

#include "common/text.hpp"
#include "log_bridge.hpp"
#include "module_tree.hpp"

namespace tessarin::py {

bool add_name(PyObject* module, const char* name, PyObject* value) {
    PyRef owned = PyRef::steal(value);
    if (!owned) return false;
    PyObject* dict = PyModule_GetDict(module);  // borrowed
    PyObject* all = PyDict_GetItemString(dict, "__all__");
    if (all == nullptr) {
        PyRef fresh = PyRef::steal(PyList_New(0));
        if (!fresh || PyDict_SetItemString(dict, "__all__", fresh.get()) < 0) return false;
        all = fresh.get();
    }
    PyRef text = PyRef::steal(PyUnicode_FromString(name));
    if (!text || PyList_Append(all, text.get()) < 0) return false;
    return PyObject_SetAttr(module, text.get(), owned.get()) == 0;
}

bool add_class(PyObject* module, const ClassSpec& spec) {
    PyTypeObject* type = build_class(spec);
    if (type == nullptr) return false;
    return add_name(module, class_name(spec.id), Py_NewRef(reinterpret_cast<PyObject*>(type)));
}

bool add_functions(PyObject* module, const char* public_module, std::span<const FunctionRow> rows) {
    PyRef module_name = PyRef::steal(PyUnicode_FromString(public_module));
    if (!module_name) return false;
    for (const FunctionRow& row : rows) {
        PyMethodDef* def = row.def();
        PyObject* function = PyCFunction_NewEx(def, nullptr, module_name.get());
        if (row.listing == Listing::All) {
            if (!add_name(module, def->ml_name, function)) return false;
            continue;
        }
        PyRef owned = PyRef::steal(function);
        if (!owned || PyObject_SetAttrString(module, def->ml_name, owned.get()) != 0) return false;
    }
    return true;
}

namespace {

enum ModuleId : int {
    kAccelerate,
    kPolynomials,
    kCommutativePolynomials,
    kNonCommutativePolynomials,
    kCommutativeOperators,
    kCommutativeMonomials,
    kCommutativePolynomialsLeaf,
    kNonCommutativeOperators,
    kNonCommutativeMonomials,
    kNonCommutativePolynomialsLeaf,
    kRelaxations,
    kModuleCount,
};

struct ModuleEntry {
    const char* name;     // __name__ and the attribute name in the parent
    const char* sys_key;  // key in sys.modules (nullptr for the top module)
    const char* doc;
    bool (*start_up)(PyObject* module);
};

bool start_accelerate(PyObject* module);
bool start_polynomials(PyObject* module);
bool start_commutative_polynomials(PyObject* module);
bool start_noncommutative_polynomials(PyObject* module);

constexpr const char* kTop = "tessarin._accelerate";

const ModuleEntry kModules[kModuleCount] = {
    {"_accelerate", nullptr, "Python module implemented as a compiled extension: the native core of tessarin.",
     start_accelerate},
    {"polynomials", "tessarin._accelerate.polynomials", "", start_polynomials},
    {"commutative_polynomials", "tessarin._accelerate.polynomials.commutative_polynomials", "",
     start_commutative_polynomials},
    {"noncommutative_polynomials", "tessarin._accelerate.polynomials.noncommutative_polynomials", "",
     start_noncommutative_polynomials},
    {"_commutative_operators", "tessarin._accelerate.polynomials.commutative_polynomials._operators", "",
     register_commutative_operators},
    {"_commutative_monomials", "tessarin._accelerate.polynomials.commutative_polynomials._monomials", "",
     register_commutative_monomials},
    {"_commutative_polynomials", "tessarin._accelerate.polynomials.commutative_polynomials._polynomials", "",
     register_commutative_polynomials},
    {"_noncommutative_operators", "tessarin._accelerate.polynomials.noncommutative_polynomials._operators", "",
     register_noncommutative_operators},
    {"_noncommutative_monomials", "tessarin._accelerate.polynomials.noncommutative_polynomials._monomials", "",
     register_noncommutative_monomials},
    {"_noncommutative_polynomials", "tessarin._accelerate.polynomials.noncommutative_polynomials._polynomials", "",
     register_noncommutative_polynomials},
    {"relaxations", "tessarin._accelerate.relaxations", "", register_relaxations},
};

PyModuleDef g_defs[kModuleCount];
PyObject* g_modules[kModuleCount] = {};
PyInterpreterState* g_interpreter = nullptr;

PyObject* sys_modules();

// Puts back into sys.modules the submodules made earlier that are missing
// there: an import after every tessarin entry was removed from sys.modules
// (as autoreload tools do) runs the entry point again, and the package's
// imports of the submodules must find them.
bool reenter_submodules() {
    PyObject* modules = sys_modules();
    if (modules == nullptr) return false;
    for (int k = 0; k < kModuleCount; ++k) {
        if (g_modules[k] == nullptr || kModules[k].sys_key == nullptr) continue;
        PyRef key = PyRef::steal(PyUnicode_FromString(kModules[k].sys_key));
        if (!key || PyDict_SetDefault(modules, key.get(), g_modules[k]) == nullptr) return false;
    }
    return true;
}

// Returns a new reference to the module, creating it and running its
// start-up on first use.
PyObject* get_module(ModuleId id) {
    PyInterpreterState* current = PyInterpreterState_Get();
    if (g_interpreter != nullptr && g_interpreter != current) {
        PyErr_Format(PyExc_ImportError,
                     "%s cannot be imported in a sub-interpreter: its modules belong to the first "
                     "interpreter that imported it",
                     kTop);
        return nullptr;
    }
    g_interpreter = current;
    if (g_modules[id] != nullptr) {
        if (!reenter_submodules()) return nullptr;
        return Py_NewRef(g_modules[id]);
    }

    const ModuleEntry& entry = kModules[id];
    PyModuleDef& def = g_defs[id];
    def = {PyModuleDef_HEAD_INIT, entry.name, entry.doc, 0, nullptr, nullptr, nullptr, nullptr, nullptr};
    PyRef module = PyRef::steal(PyModule_Create(&def));
    if (!module) return nullptr;
#ifdef Py_GIL_DISABLED
    if (PyUnstable_Module_SetGIL(module.get(), Py_MOD_GIL_USED) < 0) return nullptr;
#endif
    if (!entry.start_up(module.get())) return nullptr;
    g_modules[id] = Py_NewRef(module.get());
    return module.release();
}

// sys.modules, which must be a dict; borrowed.
PyObject* sys_modules() {
    PyObject* modules = PySys_GetObject("modules");
    if (modules == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "sys.modules is missing");
        return nullptr;
    }
    if (!PyDict_Check(modules)) {
        raise_cast_error(modules, "dict");
        return nullptr;
    }
    return modules;
}

// Creates the child, adds it to `parent`, reads it back by attribute and
// stores it in sys.modules. A failure to create it becomes the internal error
// naming the submodule (a TypeError about sys.modules passes as it is).
bool add_submodule(PyObject* parent, ModuleId id) {
    PyObject* modules = sys_modules();
    if (modules == nullptr) return false;
    PyObject* child = get_module(id);
    if (child == nullptr) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) || PyErr_ExceptionMatches(PyExc_ImportError)) return false;
        std::string underlying = take_error_message();
        raise_internal_error(str_format("Failed to create the submodule {}: {}", kModules[id].name, underlying));
        return false;
    }
    if (!add_name(parent, kModules[id].name, child)) return false;
    PyRef back = PyRef::steal(PyObject_GetAttrString(parent, kModules[id].name));
    if (!back) return false;
    return PyDict_SetItemString(modules, kModules[id].sys_key, back.get()) == 0;
}

bool start_accelerate(PyObject* module) {
    if (!install_log_bridge()) return false;
    return add_submodule(module, kPolynomials) && add_submodule(module, kRelaxations);
}

bool start_polynomials(PyObject* module) {
    return register_rewriting_strategy(module) && add_submodule(module, kCommutativePolynomials) &&
           add_submodule(module, kNonCommutativePolynomials);
}

bool start_commutative_polynomials(PyObject* module) {
    return add_submodule(module, kCommutativeOperators) && add_submodule(module, kCommutativeMonomials) &&
           add_submodule(module, kCommutativePolynomialsLeaf);
}

bool start_noncommutative_polynomials(PyObject* module) {
    return add_submodule(module, kNonCommutativeOperators) && add_submodule(module, kNonCommutativeMonomials) &&
           add_submodule(module, kNonCommutativePolynomialsLeaf);
}

PyObject* entry_point(ModuleId id) {
    return guarded([id] { return get_module(id); });
}

}  // namespace

}  // namespace tessarin::py

using tessarin::py::entry_point;

#define TESSARIN_ENTRY_POINT(function, id) \
    PyMODINIT_FUNC function(void) { return entry_point(tessarin::py::id); }

TESSARIN_ENTRY_POINT(PyInit__accelerate, kAccelerate)
TESSARIN_ENTRY_POINT(PyInit_polynomials, kPolynomials)
TESSARIN_ENTRY_POINT(PyInit_commutative_polynomials, kCommutativePolynomials)
TESSARIN_ENTRY_POINT(PyInit_noncommutative_polynomials, kNonCommutativePolynomials)
TESSARIN_ENTRY_POINT(PyInit__commutative_operators, kCommutativeOperators)
TESSARIN_ENTRY_POINT(PyInit__commutative_monomials, kCommutativeMonomials)
TESSARIN_ENTRY_POINT(PyInit__commutative_polynomials, kCommutativePolynomialsLeaf)
TESSARIN_ENTRY_POINT(PyInit__noncommutative_operators, kNonCommutativeOperators)
TESSARIN_ENTRY_POINT(PyInit__noncommutative_monomials, kNonCommutativeMonomials)
TESSARIN_ENTRY_POINT(PyInit__noncommutative_polynomials, kNonCommutativePolynomialsLeaf)
TESSARIN_ENTRY_POINT(PyInit_relaxations, kRelaxations)
