// type_builder.hpp: type objects built from slot tables, and the method
// descriptor of the extension's classes.
//
// Methods are not CPython method descriptors: those check the type of `self`
// themselves and word the failure their own way. Ours take the call with
// the same fast calling convention, check `self` and raise the binding's
// cast error ("'int' object cannot be cast as 'CommutativeOperator'"), and
// expose __doc__ and __text_signature__ split from a docstring whose first
// line is the signature, so inspect.signature() works on them.
//
// A method is declared by a table entry: its name, its parameters, its
// implementation and its docstring. The descriptor does everything a call
// shares: it checks `self`, parses the arguments against the parameters
// (call-shape errors name "Class.method()") and guards the call against C++
// exceptions. The implementation receives `self` and the parsed arguments.
#pragma once

#include <span>
#include <vector>

#include "args.hpp"
#include "classes.hpp"

namespace tessarin::py {

// The most parameters a method may declare.
inline constexpr std::size_t kMaxMethodParams = 8;

// `self` is an instance of the owning class; args[i] is the argument of the
// method's params[i] (borrowed), nullptr for an optional one not given.
using MethodImpl = PyObject* (*)(PyObject* self, PyObject* const* args);

struct MethodDef {
    const char* name;
    MethodImpl impl;
    // "name($self, ...)\n--\n\nProse." or nullptr.
    const char* doc;
    std::span<const Param> params = {};
};

struct ClassSpec {
    ClassId id;  // the registry row gives the module, the name and the docstring
    int basicsize = 0;
    // Flags added to the defaults (Py_TPFLAGS_BASETYPE, Py_TPFLAGS_MAPPING).
    unsigned long extra_flags = 0;
    std::vector<PyType_Slot> slots;
    std::span<const MethodDef> methods;
    std::span<const PyGetSetDef> getsets;  // without the sentinel
};

// Creates the type, installs its methods and registers it under spec.id.
// Returns a borrowed reference (the registry owns the type), or nullptr.
PyTypeObject* build_class(const ClassSpec& spec);

// The methods every class shares (__reduce__, __copy__, __deepcopy__,
// __sizeof__) and the slots a class gets when its spec lacks them (the
// summary repr of matrices and relaxations): value_protocols.cpp.
std::span<const MethodDef> protocol_methods(ClassId id);
std::vector<PyType_Slot> protocol_slots(ClassId id);
// Sets the class attribute _from_bytes, the pickle restorer bound to the class.
bool install_class_protocols(PyTypeObject* type, const char* qualified_name);

// Split "name(sig)\n--\n\nprose" into its text signature "(sig)" and prose.
struct SplitDoc {
    std::string_view text_signature;  // empty when the doc has none
    std::string_view prose;
};
SplitDoc split_doc(const char* name, const char* doc);

}  // namespace tessarin::py
