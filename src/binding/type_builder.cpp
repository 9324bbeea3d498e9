// type_builder.cpp: class creation and the method descriptor type.
#include "type_builder.hpp"

#include <cstring>
#include <string>

#if PY_VERSION_HEX < 0x030C0000
#include <structmember.h>
#endif

namespace tessarin::py {

// Returns an empty signature and all of `doc` as prose unless `doc` starts with `name` directly
// followed by "(" and contains ")\n--\n\n". Example: for name "f" and doc "f($self,
// x)\n--\n\nAdds.", `end` is 10, so the signature is substr(1, 10) = "($self, x)" and the prose
// starts at 16: "Adds.". Both views point into `doc`; a null `doc` gives two empty views.
SplitDoc split_doc(const char* name, const char* doc) {
    if (doc == nullptr) return {};
    std::string_view text(doc);
    std::string_view prefix(name);
    // The "(" must come right after the name, so a docstring that merely starts with the name is
    // kept whole as prose.
    if (text.substr(0, prefix.size()) != prefix || text.substr(prefix.size(), 1) != "(") return {{}, text};
    auto end = text.find(")\n--\n\n");
    if (end == std::string_view::npos) return {{}, text};
    return {text.substr(prefix.size(), end + 1 - prefix.size()), text.substr(end + 6)};
}

namespace {

// Instance layout of the descriptor. `vectorcall` sits right after the header, and its offset is
// published through __vectorcalloffset__. `def` points into a class's static method table, and
// `display_name` into a string that is never freed.
struct MethodObject {
    PyObject_HEAD vectorcallfunc vectorcall;
    const MethodDef* def;
    PyTypeObject* owner;
    ClassId owner_id;
    const char* display_name;  // "Class.method()", kept for the process
};

// Created on the first call to new_method and shared by the methods of every class.
PyTypeObject* g_method_type = nullptr;

MethodObject* as_method(PyObject* self) { return reinterpret_cast<MethodObject*>(self); }

// args[0] is `self`: the bound method made by method_get passes the instance first. The parse
// buffer holds kMaxMethodParams entries, and new_method refuses any def that declares more.
PyObject* method_vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    auto* m = as_method(callable);
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    // Reached by calling the descriptor through the class with no arguments, e.g. Class.method().
    if (nargs < 1) {
        std::string message = std::string(class_name(m->owner_id)) + "." + m->def->name +
                              "() missing 1 required positional argument: 'self'";
        return raise_type_error(message);
    }
    // PyObject_TypeCheck also accepts instances of subclasses of the owner.
    if (!PyObject_TypeCheck(args[0], m->owner)) return raise_cast_error(args[0], class_name(m->owner_id));
    return guarded([&]() -> PyObject* {
        PyObject* parsed[kMaxMethodParams];
        const Signature signature{m->display_name, m->def->params};
        // Only the arguments after `self` are parsed against the params. kwnames names the last
        // entries of `args`, so shifting the start by one keeps them aligned.
        if (!parse_arguments(signature, args + 1, nargs - 1, kwnames, parsed)) return nullptr;
        return m->def->impl(args[0], parsed);
    });
}

// Accessed through the class, `object` is null and the descriptor itself comes back. Otherwise a
// bound method carries the instance into args[0].
PyObject* method_get(PyObject* self, PyObject* object, PyObject*) {
    if (object == nullptr || object == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, object);
}

PyObject* method_repr(PyObject* self) {
    auto* m = as_method(self);
    return PyUnicode_FromFormat("<method '%s' of '%s' objects>", m->def->name, class_name(m->owner_id));
}

// The type pointer is read before tp_free because `self` is gone afterwards. The reference an
// instance holds on its heap type is then dropped.
void method_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* get_name(PyObject* self, void*) { return PyUnicode_FromString(as_method(self)->def->name); }

PyObject* get_qualname(PyObject* self, void*) {
    auto* m = as_method(self);
    return PyUnicode_FromFormat("%s.%s", class_name(m->owner_id), m->def->name);
}

// Without a signature line, split_doc gives the whole docstring as prose.
PyObject* get_doc(PyObject* self, void*) {
    auto* m = as_method(self);
    if (m->def->doc == nullptr) Py_RETURN_NONE;
    auto split = split_doc(m->def->name, m->def->doc);
    return make_str(split.prose);
}

// None when the doc is null or has no signature line. inspect.signature() then has no text
// signature to use.
PyObject* get_text_signature(PyObject* self, void*) {
    auto* m = as_method(self);
    auto split = split_doc(m->def->name, m->def->doc);
    if (split.text_signature.empty()) Py_RETURN_NONE;
    return make_str(split.text_signature);
}

PyObject* get_objclass(PyObject* self, void*) { return Py_NewRef(reinterpret_cast<PyObject*>(as_method(self)->owner)); }

// No setters, so every attribute is read-only; the final all-null entry ends the table.
PyGetSetDef method_getsets[] = {
    {"__name__", get_name, nullptr, nullptr, nullptr},
    {"__qualname__", get_qualname, nullptr, nullptr, nullptr},
    {"__doc__", get_doc, nullptr, nullptr, nullptr},
    {"__text_signature__", get_text_signature, nullptr, nullptr, nullptr},
    {"__objclass__", get_objclass, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

#if PY_VERSION_HEX < 0x030C0000
// Older headers spell these member constants without the Py_ prefix; these aliases let
// method_members use one spelling.
#define Py_T_PYSSIZET T_PYSSIZET
#define Py_READONLY READONLY
#endif

// A type declaring Py_TPFLAGS_HAVE_VECTORCALL through PyType_FromSpec names the offset of its
// per-instance vectorcall pointer this way.
PyMemberDef method_members[] = {
    {"__vectorcalloffset__", Py_T_PYSSIZET, offsetof(MethodObject, vectorcall), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// If PyType_FromSpec fails, g_method_type stays null and nullptr is returned, so a later call
// tries again. Py_tp_call set to PyVectorcall_Call serves callers that use tp_call instead of
// vectorcall.
PyTypeObject* method_type() {
    if (g_method_type != nullptr) return g_method_type;
    PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(method_dealloc)},
        {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
        {Py_tp_descr_get, reinterpret_cast<void*>(method_get)},
        {Py_tp_repr, reinterpret_cast<void*>(method_repr)},
        {Py_tp_getset, method_getsets},
        {Py_tp_members, method_members},
        {0, nullptr},
    };
    PyType_Spec spec = {
        "tessarin.method_descriptor",
        sizeof(MethodObject),
        0,
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_HAVE_VECTORCALL |
            Py_TPFLAGS_METHOD_DESCRIPTOR,
        slots,
    };
    g_method_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
    return g_method_type;
}

// Returns a new reference, or nullptr with an exception set.
PyObject* new_method(const MethodDef* def, PyTypeObject* owner, ClassId owner_id) {
    PyTypeObject* type = method_type();
    if (type == nullptr) return nullptr;
    if (def->params.size() > kMaxMethodParams) return raise_internal_error("a method declares too many parameters");
    auto* m = PyObject_New(MethodObject, type);
    if (m == nullptr) return nullptr;
    // Method objects live as long as their class, that is for the process.
    const auto* display_name = new std::string(std::string(class_name(owner_id)) + "." + def->name + "()");
    m->vectorcall = method_vectorcall;
    m->def = def;
    m->owner = owner;
    m->owner_id = owner_id;
    m->display_name = display_name->c_str();
    return reinterpret_cast<PyObject*>(m);
}

}  // namespace

// The notebook display methods (_repr_latex_, _repr_html_) of a class: rich_display.cpp.
std::span<const MethodDef> display_methods(ClassId id);

// The class's slots come first, then protocol slots for ids it lacks, then the docstring and
// getsets. After creation, the methods and _from_bytes are written into tp_dict and the type is
// registered. On any failure after creation the type is released, left unregistered, and nullptr
// is returned.
PyTypeObject* build_class(const ClassSpec& spec) {
    const ClassRow& row = class_row(spec.id);
    std::vector<PyType_Slot> slots = spec.slots;
    for (const auto& extra : protocol_slots(spec.id)) {
        bool present = false;
        // Matching is by slot id: a spec with its own Py_tp_repr keeps it, and the summary repr
        // from protocol_slots is dropped.
        for (const auto& slot : slots) present = present || slot.slot == extra.slot;
        if (!present) slots.push_back(extra);
    }
    if (row.doc != nullptr) slots.push_back({Py_tp_doc, const_cast<char*>(row.doc)});
    if (!spec.getsets.empty()) {
        // The getset table must outlive the type: it is kept for the process.
        auto* getsets = new std::vector<PyGetSetDef>(spec.getsets.begin(), spec.getsets.end());
        // CPython walks a getset table until an entry with a null name, and spec.getsets lacks
        // that entry.
        getsets->push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
        slots.push_back({Py_tp_getset, getsets->data()});
    }
    slots.push_back({0, nullptr});

    PyType_Spec type_spec = {
        qualified_class_name(spec.id),
        spec.basicsize,
        0,
        static_cast<unsigned int>(Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION |
                                  spec.extra_flags),
        slots.data(),
    };
    // `slots` is read only during this call; the getset table it points to is referenced by the
    // type afterwards.
    PyObject* type = PyType_FromSpec(&type_spec);
    if (type == nullptr) return nullptr;
    auto* type_object = reinterpret_cast<PyTypeObject*>(type);

    // Install the methods in the type's dictionary. The type is immutable to
    // Python code; from here its dictionary is filled once, before any use.
    PyObject* dict = type_object->tp_dict;
    // The span order sets precedence: the class's own methods, then the shared protocol methods,
    // then the display methods.
    for (auto methods : {spec.methods, protocol_methods(spec.id), display_methods(spec.id)}) {
        for (const auto& def : methods) {
            if (PyDict_GetItemString(dict, def.name) != nullptr) continue;  // the class's own comes first
            // PyDict_SetItemString takes its own reference, so when `method` releases its
            // reference the dictionary holds the only one.
            PyRef method = PyRef::steal(new_method(&def, type_object, spec.id));
            if (!method || PyDict_SetItemString(dict, def.name, method.get()) < 0) {
                Py_DECREF(type);
                return nullptr;
            }
        }
    }
    if (!install_class_protocols(type_object, qualified_class_name(spec.id))) {
        Py_DECREF(type);
        return nullptr;
    }
    // tp_dict was changed directly after creation, so attribute lookup caches for this type must
    // be invalidated.
    PyType_Modified(type_object);
    // The reference from PyType_FromSpec passes to the registry; class_type(spec.id) returns it
    // later, e.g. to value_reduce and from_bytes.
    set_class_type(spec.id, type_object);
    return type_object;
}

}  // namespace tessarin::py
