// rewriting_strategy.cpp: the class RewritingStrategy and its two instances.
#include "module_tree.hpp"
#include "polynomials/rewriting.hpp"
#include "values.hpp"

namespace tessarin::py {

// Lets the templated helpers used below, such as value_of and wrap, find the class of
// RewritingStrategy from the C++ type alone.
template <>
struct ClassOf<tessarin::RewritingStrategy> {
    static constexpr ClassId id = ClassId::RewritingStrategy;
};

namespace {

// Any value other than None prints as Greedy, so a third enumerator would also show as Greedy.
PyObject* strategy_repr(PyObject* self) {
    return PyUnicode_FromString(value_of<tessarin::RewritingStrategy>(self) == tessarin::RewritingStrategy::None
                                    ? "RewritingStrategy.None"
                                    : "RewritingStrategy.Greedy");
}

// int() on a member gives the enumerator's underlying number.
PyObject* strategy_int(PyObject* self) {
    return PyLong_FromLong(static_cast<long>(value_of<tessarin::RewritingStrategy>(self)));
}

}  // namespace

bool register_rewriting_strategy(PyObject* module) {
    ClassSpec spec{
        ClassId::RewritingStrategy,
        sizeof(Holder<tessarin::RewritingStrategy>),
        0,
        {
            {Py_tp_dealloc, reinterpret_cast<void*>(holder_dealloc<tessarin::RewritingStrategy>)},
            {Py_tp_repr, reinterpret_cast<void*>(strategy_repr)},
            {Py_nb_int, reinterpret_cast<void*>(strategy_int)},
        },
        {},
        {},
    };
    PyTypeObject* type = build_class(spec);
    if (type == nullptr) return false;
    const struct {
        const char* name;
        tessarin::RewritingStrategy value;
    } members[] = {{"None", tessarin::RewritingStrategy::None}, {"Greedy", tessarin::RewritingStrategy::Greedy}};
    // Each member becomes an instance stored in the class dictionary, so RewritingStrategy.None
    // and RewritingStrategy.Greedy are attributes of the class.
    for (const auto& member : members) {
        PyObject* instance = wrap(member.value);
        // A failed wrap skips the insert; either failure ends registration with false.
        const bool added = instance != nullptr && PyDict_SetItemString(type->tp_dict, member.name, instance) == 0;
        Py_XDECREF(instance);  // the class holds the instance
        if (!added) return false;
    }
    // tp_dict was written directly, so the type's attribute cache must be invalidated or lookups
    // could miss the new members.
    PyType_Modified(type);
    // Py_NewRef hands add_name a reference of its own, apart from the one held in type.
    return add_name(module, "RewritingStrategy", Py_NewRef(reinterpret_cast<PyObject*>(type)));
}

}  // namespace tessarin::py
