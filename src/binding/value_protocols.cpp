// value_protocols.cpp: the object protocols every value class shares, namely
// pickling, copying and size, and the summary repr of matrices and relaxations.
//
// Pickling goes through the core's binary form (serialization/values.hpp),
// with its checksum, so damaged pickles are refused:
// __reduce__ returns (Class._from_bytes, (data,)), where _from_bytes is a
// function bound to the class (pickles name it as the class's attribute), and
// checks that the data's header names that class. The two RewritingStrategy
// values restore as themselves.
//
// Values never change once made, so copy.copy and copy.deepcopy return the
// object itself. __sizeof__ adds the heap the value owns to the object.
//
// build_class() installs these methods on every class (protocol_methods), and
// the repr of the classes that have no text form of their own
// (protocol_slots).
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "args.hpp"
#include "module_tree.hpp"
#include "relaxation_values.hpp"
#include "relaxations/heap_size.hpp"
#include "serialization/values.hpp"
#include "type_builder.hpp"
#include "values.hpp"

namespace tessarin::py {

// The class id of RewritingStrategy values, used by the value templates of this file.
template <>
struct ClassOf<tessarin::RewritingStrategy> {
    static constexpr ClassId id = ClassId::RewritingStrategy;
};

namespace {

// Runs body.template operator()<T>() with T the value type of class `id`.
template <typename Body>
PyObject* with_value_type(ClassId id, Body&& body) {
    // The strategy class is dispatched here, before visit_value_type is asked.
    if (id == ClassId::RewritingStrategy) return body.template operator()<tessarin::RewritingStrategy>();
    PyObject* result = nullptr;
    // visit_value_type reports whether `id` has a value type; the lambda keeps the body's result.
    // An unknown id, including Count from class_id_of, becomes an internal error.
    if (visit_value_type(id, [&]<typename T>() { result = body.template operator()<T>(); })) return result;
    return raise_internal_error("a class without a value type");
}

// The class id whose value type has serial tag `tag`.
ClassId class_of_tag(tessarin::SerialTag tag) {
    using tessarin::SerialTag;
    // Every SerialTag enumerator has a case. A tag value outside them falls through to Count,
    // which names no registered class, so from_bytes refuses it.
    switch (tag) {
        case SerialTag::kCommutativeOperator: return ClassId::CommutativeOperator;
        case SerialTag::kNonCommutativeOperator: return ClassId::NonCommutativeOperator;
        case SerialTag::kCommutativeMonomial: return ClassId::CommutativeMonomial;
        case SerialTag::kNonCommutativeMonomial: return ClassId::NonCommutativeMonomial;
        case SerialTag::kRealCommutativePolynomial: return ClassId::RealCoefficientsCommutativePolynomial;
        case SerialTag::kComplexCommutativePolynomial: return ClassId::ComplexCoefficientsCommutativePolynomial;
        case SerialTag::kRealNonCommutativePolynomial: return ClassId::RealCoefficientsNonCommutativePolynomial;
        case SerialTag::kComplexNonCommutativePolynomial: return ClassId::ComplexCoefficientsNonCommutativePolynomial;
        case SerialTag::kRealCommutativeConstraint: return ClassId::RealCoefficientsCommutativeConstraint;
        case SerialTag::kComplexCommutativeConstraint: return ClassId::ComplexCoefficientsCommutativeConstraint;
        case SerialTag::kRealNonCommutativeConstraint: return ClassId::RealCoefficientsNonCommutativeConstraint;
        case SerialTag::kComplexNonCommutativeConstraint: return ClassId::ComplexCoefficientsNonCommutativeConstraint;
        case SerialTag::kRealCommutativeMomentMatrix: return ClassId::RealValuedCommutativeMomentMatrix;
        case SerialTag::kComplexCommutativeMomentMatrix: return ClassId::ComplexValuedCommutativeMomentMatrix;
        case SerialTag::kRealNonCommutativeMomentMatrix: return ClassId::RealValuedNonCommutativeMomentMatrix;
        case SerialTag::kComplexNonCommutativeMomentMatrix: return ClassId::ComplexValuedNonCommutativeMomentMatrix;
        case SerialTag::kRealCommutativeRelaxation: return ClassId::RealValuedCommutativeSdpRelaxation;
        case SerialTag::kComplexCommutativeRelaxation: return ClassId::ComplexValuedCommutativeSdpRelaxation;
        case SerialTag::kRealNonCommutativeRelaxation: return ClassId::RealValuedNonCommutativeSdpRelaxation;
        case SerialTag::kComplexNonCommutativeRelaxation: return ClassId::ComplexValuedNonCommutativeSdpRelaxation;
        case SerialTag::kRewritingStrategy: return ClassId::RewritingStrategy;
    }
    return ClassId::Count;
}

// The class of `self` among ours (a subclass of a relaxation class counts as
// its base).
ClassId class_id_of(PyObject* self) {
    // Ids are tried in order, skipping any whose type is not yet registered. Because
    // PyObject_TypeCheck accepts subclasses, an instance of a Python subclass maps to its base
    // class's id.
    for (std::uint8_t k = 0; k < static_cast<std::uint8_t>(ClassId::Count); ++k) {
        auto id = static_cast<ClassId>(k);
        PyTypeObject* type = class_type(id);
        if (type != nullptr && PyObject_TypeCheck(self, type)) return id;
    }
    return ClassId::Count;
}

// ---------------------------------------------------------------------------
// Methods

PyObject* value_reduce(PyObject* self, PyObject* const*) {
    // Gives (Class._from_bytes, (data,)). Example: a CommutativeMonomial pickles as its class's
    // _from_bytes and one bytes object. An instance of a subclass is reduced with the base class,
    // so it unpickles as a base-class value.
    return guarded([&]() -> PyObject* {
        const ClassId id = class_id_of(self);
        if (id == ClassId::Count) return raise_internal_error("__reduce__ of an object of no tessarin class");
        PyRef restore =
            PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(class_type(id)), "_from_bytes"));
        if (!restore) return nullptr;
        PyRef data = PyRef::steal(with_value_type(id, [&]<typename T>() -> PyObject* {
            // The binary form that from_bytes later reads back with serial_tag and deserialize.
            std::string bytes = tessarin::serialize_checked(value_of<T>(self));
            return PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
        }));
        if (!data) return nullptr;
        // "(O(O))" builds a 2-tuple whose second item is a 1-tuple and takes its own references,
        // so the PyRefs can release theirs.
        return Py_BuildValue("(O(O))", restore.get(), data.get());
    });
}

// Serves both __copy__ and __deepcopy__; the memo argument is not used. Returns a new reference to
// the same object.
PyObject* value_itself(PyObject* self, PyObject* const*) { return Py_NewRef(self); }

// The instance size is the tp_basicsize of the object's actual type plus the heap owned by the
// value. Example: a basicsize of 32 and 200 heap bytes give 232.
PyObject* value_sizeof(PyObject* self, PyObject* const*) {
    return guarded([&]() -> PyObject* {
        return with_value_type(class_id_of(self), [&]<typename T>() -> PyObject* {
            const std::size_t heap = tessarin::heap_size(value_of<T>(self));
            return PyLong_FromSize_t(static_cast<std::size_t>(Py_TYPE(self)->tp_basicsize) + heap);
        });
    });
}

// Gives __deepcopy__ the single positional-only parameter through which copy.deepcopy passes its
// memo dictionary.
constexpr Param kMemo[] = {{"memo", ParamKind::PositionalOnly, false}};

// Each docstring starts with "name($self, ...)\n--\n\n", the form split_doc splits into
// __text_signature__ and __doc__.
constexpr MethodDef kProtocolMethods[] = {
    {"__reduce__", value_reduce,
     "__reduce__($self, /)\n--\n\n"
     "Pickle support: the value in tessarin's compact binary form, restored by the\n"
     "class's ``_from_bytes``."},
    {"__copy__", value_itself,
     "__copy__($self, /)\n--\n\n"
     "The value itself: values never change, so a copy is the same object."},
    {"__deepcopy__", value_itself,
     "__deepcopy__($self, memo=None, /)\n--\n\n"
     "The value itself: values never change, so a deep copy is the same object.",
     kMemo},
    {"__sizeof__", value_sizeof,
     "__sizeof__($self, /)\n--\n\n"
     "The size of the object in bytes, with the heap memory its value owns."},
};

// ---------------------------------------------------------------------------
// Summary reprs

// "1 moment", "2 moments"; "1 moment equality", "2 moment equalities".
std::string plural(std::size_t n, std::string_view one, std::string_view many) {
    // Only n == 1 takes the singular, so zero reads "0 moments".
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

template <typename M, typename C>
std::string summary(const tessarin::MomentMatrix<M, C>& matrix) {
    // Example: "size 5, 13 moments".
    return "size " + std::to_string(matrix.size()) + ", " + plural(matrix.entry_count(), "moment", "moments");
}

// The PSD blocks of a relaxation split into blocks (term sparsity, sign
// symmetries, or more cliques than keys: relaxations/term_sparse_relaxation.hpp),
// where the blocks of a moment matrix after its first are localising matrices
// of 1 >= 0: ", PSD blocks 6 x 2, 3 x 40, 1" (size x count, largest first);
// empty for any other relaxation.
template <typename M, typename C>
std::string block_summary(const tessarin::SdpRelaxation<M, C>& r) {
    // Sizes of all moment matrices and of the localising matrices of inequalities are counted.
    // They are printed only if some inequality is exactly the constant 1: one identity-monomial
    // term with coefficient one. Example: counts {6: 2, 3: 40, 1: 1} give ", PSD blocks 6 x 2, 3 x
    // 40, 1".
    bool split = false;
    // std::greater<> orders the map from the largest size down.
    std::map<std::size_t, std::size_t, std::greater<>> counts;
    for (const auto& [id, matrix] : r.moment_matrices) ++counts[matrix.size()];
    for (const auto& [id, list] : r.inequalities) {
        // at() throws if an inequality id has no localising-matrix entry, and the guarded call in
        // summary_repr turns that into a Python error.
        const auto& matrices = r.localising_moment_matrices_inequalities.at(id);
        // Constraints and matrices are paired by index, stopping at the shorter list.
        for (std::size_t k = 0; k < list.size() && k < matrices.size(); ++k) {
            const auto& terms = list[k].terms();
            split = split || (terms.size() == 1 && terms[0].monomial.is_identity() &&
                              terms[0].coefficient == tessarin::one<C>());
            ++counts[matrices[k].size()];
        }
    }
    if (!split) return {};
    std::string text = ", PSD blocks ";
    bool first = true;
    for (const auto& [size, count] : counts) {
        if (!first) text.append(", ");
        first = false;
        text.append(std::to_string(size));
        // A size that occurs once is printed alone, without " x 1".
        if (count > 1) text.append(" x " + std::to_string(count));
    }
    return text;
}

template <typename M, typename C>
std::string summary(const tessarin::SdpRelaxation<M, C>& r) {
    // The sizes are listed by moment-matrix id in map order, e.g. "0: 5, 1: 3". The moment count
    // is the sum of entry_count() over those matrices.
    std::string sizes;
    std::size_t moments = 0;
    for (const auto& [id, matrix] : r.moment_matrices) {
        if (!sizes.empty()) sizes.append(", ");
        sizes.append(std::to_string(id) + ": " + std::to_string(matrix.size()));
        moments += matrix.entry_count();
    }
    std::size_t equalities = 0, inequalities = 0;
    // Counts single constraints summed over every id, not the number of ids.
    for (const auto& [id, list] : r.equalities) equalities += list.size();
    for (const auto& [id, list] : r.inequalities) inequalities += list.size();
    std::string text = "moment matrix sizes {" + sizes + "}, " + plural(moments, "moment", "moments") + ", " +
                       plural(equalities, "operator equality", "operator equalities") + ", " +
                       plural(inequalities, "operator inequality", "operator inequalities") + ", " +
                       plural(r.moment_equalities.size(), "moment equality", "moment equalities") + ", " +
                       plural(r.moment_inequalities.size(), "moment inequality", "moment inequalities");
    return text + block_summary(r);
}

// "<RealValuedNonCommutativeMomentMatrix: size 5, 13 moments>"
template <typename T>
PyObject* summary_repr(PyObject* self) {
    // The name comes from ClassOf<T>::id, not from the object's runtime type, so an instance of a
    // subclass shows its base class's name.
    return guarded([&]() -> PyObject* {
        std::string text = "<";
        text.append(class_name(ClassOf<T>::id));
        text.append(": ");
        text.append(summary(value_of<T>(self)));
        text.push_back('>');
        return make_str(text);
    });
}

// cls._from_bytes(data): `self` is the class the function is bound to.
PyObject* from_bytes(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // `cls` is the class install_class_protocols bound this function to. The steps are: one
    // positional-only argument, any buffer-providing object, its header's tag must name exactly
    // `cls`, and then the payload is deserialized.
    return guarded([&]() -> PyObject* {
        static constexpr Param params[] = {{"data", ParamKind::PositionalOnly}};
        static constexpr Signature signature{"_from_bytes()", params};
        PyObject* values[1];
        if (!parse_arguments(signature, args, nargs, kwnames, values)) return nullptr;
        Py_buffer view;
        // The buffer error is cleared and replaced by a TypeError naming the argument's type.
        if (PyObject_GetBuffer(values[0], &view, PyBUF_SIMPLE) < 0) {
            PyErr_Clear();
            return raise_type_error("_from_bytes() argument must be a bytes-like object, not '" +
                                    type_name_of(values[0]) + "'");
        }
        // Releases the buffer on every way out of the lambda, including through a C++ exception.
        struct Release {
            Py_buffer* view;
            ~Release() { PyBuffer_Release(view); }
        } release{&view};
        // A view of the buffer, valid only while it is held; all parsing happens within the
        // release scope.
        const std::string_view data(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len));
        auto tag = tessarin::serial_tag(data);
        if (!tag) return raise_value_error(tag.error());
        const ClassId id = class_of_tag(*tag);
        // Requires the tag's class to be exactly `cls`. Example: data of a CommutativeMonomial
        // given to NonCommutativeMonomial._from_bytes raises "The data holds a
        // CommutativeMonomial, not a NonCommutativeMonomial."
        if (reinterpret_cast<PyObject*>(class_type(id)) != cls) {
            PyRef wanted = PyRef::steal(PyObject_GetAttrString(cls, "__name__"));
            if (!wanted) return nullptr;
            return raise_value_error(std::string("The data holds a ") + class_name(id) + ", not a " +
                                     PyUnicode_AsUTF8(wanted.get()) + ".");
        }
        return with_value_type(id, [&]<typename T>() -> PyObject* {
            auto value = tessarin::deserialize<T>(data);
            if (!value) return raise_value_error(value.error());
            // Strategies come back as the class attributes None or Greedy, so unpickling yields
            // the existing objects. Every value other than None maps to Greedy.
            if constexpr (std::is_same_v<T, tessarin::RewritingStrategy>) {
                return PyObject_GetAttrString(reinterpret_cast<PyObject*>(class_type(id)),
                                              *value == tessarin::RewritingStrategy::None ? "None" : "Greedy");
            } else {
                return wrap(std::move(*value));
            }
        });
    });
}

// The fastcall-with-keywords function is converted to PyCFunction through void (*)(), the usual
// way to pass such a function in a PyMethodDef without a function-cast warning.
PyMethodDef g_from_bytes_def = {"_from_bytes", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(from_bytes)),
                                METH_FASTCALL | METH_KEYWORDS,
                                "_from_bytes(data, /)\n--\n\n"
                                "The value of this class stored in ``data``, the bytes written when pickling it.\n\n"
                                "Raises ValueError when the data is damaged, was written by a later format\n"
                                "version, holds a value of another class, or is not tessarin data."};

}  // namespace

// Every class gets the same four methods, whatever its id.
std::span<const MethodDef> protocol_methods(ClassId) { return kProtocolMethods; }

// Only moment-matrix and relaxation value types get a repr slot; any other id gives an empty
// vector. build_class drops this slot when the class's own spec has a repr.
std::vector<PyType_Slot> protocol_slots(ClassId id) {
    std::vector<PyType_Slot> slots;
    visit_value_type(id, [&]<typename T>() {
        if constexpr (is_moment_matrix<T> || is_relaxation<T>)
            slots.push_back({Py_tp_repr, reinterpret_cast<void*>(summary_repr<T>)});
    });
    return slots;
}

// The module name is the part before the last dot: "a.b.Class" gives "a.b", and a name without a
// dot gives "". PyCFunction_NewEx binds the type as `self`, so from_bytes receives the class. It
// writes into tp_dict directly, and build_class then calls PyType_Modified. Returns false on
// failure.
bool install_class_protocols(PyTypeObject* type, const char* qualified_name) {
    const std::string_view name(qualified_name);
    const auto dot = name.rfind('.');
    PyRef module_name = PyRef::steal(make_str(name.substr(0, dot == std::string_view::npos ? 0 : dot)));
    if (!module_name) return false;
    PyRef function =
        PyRef::steal(PyCFunction_NewEx(&g_from_bytes_def, reinterpret_cast<PyObject*>(type), module_name.get()));
    return function && PyDict_SetItemString(type->tp_dict, "_from_bytes", function.get()) == 0;
}

}  // namespace tessarin::py
