// flat_export.cpp: the matrices of a relaxation as flat buffers for solvers.
//
// relaxations._flat_sdp(relaxation) returns, in one call, every moment and
// localising matrix of the relaxation flattened by the core
// (relaxations/flat_export.hpp), each array as a bytes object that numpy wraps
// without copying (numpy.frombuffer): no Python object per position.
//
//   (variable_count, monomials, first_variables, moment_matrices, inequalities, equalities)
//
// monomials: tuple of the canonical moments in variable order; first_variables:
// bytes of uint32, the variable of each moment's real part; moment_matrices:
// tuple of (id, flat); inequalities and equalities: tuples of (id, index, flat);
// flat: (size, rows, columns, variables, real, imag), the last five bytes of
// uint32, uint32, uint32, float64, float64.
//
// relaxations._flat_sdp_arrays(relaxation) is the same without the monomials
// (the hand-off of tessarin.solve, which needs no object per moment), imag
// None when zero throughout; relaxations._moment_monomials(relaxation) gives
// the monomials when they are wanted, and relaxations._moment_variables(
// relaxation, monomials) the variables of a few.
#include <cstring>
#include <optional>
#include <vector>

#include "module_tree.hpp"
#include "relaxation_values.hpp"
#include "relaxations/flat_export.hpp"
#include "values.hpp"

namespace tessarin::py {

namespace {

template <typename T>
PyObject* buffer_of(const std::vector<T>& values) {
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(values.data()),
                                     static_cast<Py_ssize_t>(values.size() * sizeof(T)));
}

// With `lean`, an empty imaginary part (every one zero) is None.
PyObject* flat_tuple(const tessarin::FlatMatrix& flat, bool lean = false) {
    PyRef rows = PyRef::steal(buffer_of(flat.rows));
    PyRef columns = PyRef::steal(buffer_of(flat.columns));
    PyRef variables = PyRef::steal(buffer_of(flat.variables));
    PyRef real = PyRef::steal(buffer_of(flat.real));
    PyRef imag = lean && flat.imag.empty() ? PyRef::steal(Py_NewRef(Py_None)) : PyRef::steal(buffer_of(flat.imag));
    if (!rows || !columns || !variables || !real || !imag) return nullptr;
    return Py_BuildValue("(IOOOOO)", static_cast<unsigned int>(flat.size), rows.get(), columns.get(), variables.get(),
                         real.get(), imag.get());
}

// Flattened matrices of one kind of localising matrix, with their ids and indices.
struct Flattened {
    int id;
    std::size_t index;
    tessarin::FlatMatrix flat;
};

// The canonical moments in variable order (each numbered once), with the
// variable of each one's real part.
template <typename M, typename C>
PyObject* moment_monomials(const tessarin::SdpRelaxation<M, C>& record, const tessarin::VariableLayout<M, C>& layout,
                           std::vector<std::uint32_t>& first_variables) {
    std::size_t moment_count = 0;
    for (const auto& [id, owns] : layout.owns_variable)
        for (auto own : owns) moment_count += own;
    PyRef monomials = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(moment_count)));
    if (!monomials) return nullptr;
    first_variables.reserve(moment_count);
    Py_ssize_t k = 0;
    for (const auto& [id, matrix] : record.moment_matrices) {
        const auto& starts = layout.first_variable.at(id);
        const auto& owns = layout.owns_variable.at(id);
        for (std::size_t e = 0; e < matrix.entry_count(); ++e) {
            if (owns[e] == 0) continue;  // a shared moment, numbered in an earlier matrix
            PyObject* monomial = wrap(matrix.monomial(e));
            if (monomial == nullptr) return nullptr;
            PyTuple_SET_ITEM(monomials.get(), k++, monomial);
            first_variables.push_back(starts[e]);
        }
    }
    return monomials.release();
}

// `lean`: no tuple of monomials, and None for an imaginary part that is zero
// throughout (the form of _flat_sdp_arrays).
template <typename M, typename C>
PyObject* flat_sdp(const tessarin::SdpRelaxation<M, C>& record, bool lean) {
    const auto layout = tessarin::variable_layout(record.moment_matrices);
    std::vector<Flattened> moment_matrices, inequalities, equalities;
    std::optional<std::string> failure;
    // The record is immutable: the flattening runs without the GIL.
    Py_BEGIN_ALLOW_THREADS try {
        auto flatten_all = [&](const auto& source, std::vector<Flattened>& out) {
            for (const auto& [id, matrices] : source) {
                for (std::size_t k = 0; k < matrices.size() && !failure; ++k) {
                    auto flat = tessarin::flatten(matrices[k], record.moment_matrices, layout, lean);
                    if (!flat)
                        failure = flat.error();
                    else
                        out.push_back({static_cast<int>(id), k, std::move(*flat)});
                }
            }
        };
        for (const auto& [id, matrix] : record.moment_matrices) {
            if (failure) break;
            auto flat = tessarin::flatten(matrix, record.moment_matrices, layout, lean);
            if (!flat)
                failure = flat.error();
            else
                moment_matrices.push_back({static_cast<int>(id), 0, std::move(*flat)});
        }
        if (!failure) flatten_all(record.localising_moment_matrices_inequalities, inequalities);
        if (!failure) flatten_all(record.localising_moment_matrices_equalities, equalities);
    } catch (const std::bad_alloc&) {
        failure = std::string();
    }
    Py_END_ALLOW_THREADS if (failure) {
        if (failure->empty()) return PyErr_NoMemory();
        return raise_value_error(*failure);
    }

    std::vector<std::uint32_t> first_variables;
    PyRef monomials;
    if (lean) {
        for (const auto& [id, matrix] : record.moment_matrices) {
            const auto& starts = layout.first_variable.at(id);
            const auto& owns = layout.owns_variable.at(id);
            for (std::size_t e = 0; e < matrix.entry_count(); ++e)
                if (owns[e] != 0) first_variables.push_back(starts[e]);
        }
    } else {
        monomials = PyRef::steal(moment_monomials(record, layout, first_variables));
        if (!monomials) return nullptr;
    }
    PyRef firsts = PyRef::steal(buffer_of(first_variables));
    if (!firsts) return nullptr;

    auto tuple_of = [lean](const std::vector<Flattened>& items, bool with_index) -> PyObject* {
        PyRef result = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
        if (!result) return nullptr;
        Py_ssize_t at = 0;
        for (const auto& item : items) {
            PyRef flat = PyRef::steal(flat_tuple(item.flat, lean));
            if (!flat) return nullptr;
            PyObject* entry = with_index
                                  ? Py_BuildValue("(inO)", item.id, static_cast<Py_ssize_t>(item.index), flat.get())
                                  : Py_BuildValue("(iO)", item.id, flat.get());
            if (entry == nullptr) return nullptr;
            PyTuple_SET_ITEM(result.get(), at++, entry);
        }
        return result.release();
    };
    PyRef matrices = PyRef::steal(tuple_of(moment_matrices, false));
    PyRef inequality_matrices = PyRef::steal(tuple_of(inequalities, true));
    PyRef equality_matrices = PyRef::steal(tuple_of(equalities, true));
    if (!matrices || !inequality_matrices || !equality_matrices) return nullptr;
    if (lean)
        return Py_BuildValue("(IOOOO)", static_cast<unsigned int>(layout.variable_count), firsts.get(), matrices.get(),
                             inequality_matrices.get(), equality_matrices.get());
    return Py_BuildValue("(IOOOOO)", static_cast<unsigned int>(layout.variable_count), monomials.get(), firsts.get(),
                         matrices.get(), inequality_matrices.get(), equality_matrices.get());
}

// The variable of each monomial of the sequence `monomials` (-1 for one that is
// no moment of the relaxation), as a list of ints.
template <typename M, typename C>
PyObject* moment_variables(const tessarin::SdpRelaxation<M, C>& record, PyObject* monomials) {
    PyRef items = PyRef::steal(PySequence_Fast(monomials, "_moment_variables() needs a sequence of monomials"));
    if (!items) return nullptr;
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(items.get());
    std::vector<M> wanted;
    wanted.reserve(static_cast<std::size_t>(count));
    for (Py_ssize_t k = 0; k < count; ++k) {
        PyObject* item = PySequence_Fast_GET_ITEM(items.get(), k);
        const M* monomial = unwrap<M>(item);
        if (monomial == nullptr) return raise_cast_error(item, "monomial of the relaxation");
        wanted.push_back(*monomial);
    }
    const auto layout = tessarin::variable_layout(record.moment_matrices);
    const auto variables = tessarin::moment_variables(wanted, record.moment_matrices, layout);
    PyRef result = PyRef::steal(PyList_New(count));
    if (!result) return nullptr;
    for (Py_ssize_t k = 0; k < count; ++k) {
        PyObject* value = PyLong_FromLongLong(variables[static_cast<std::size_t>(k)]);
        if (value == nullptr) return nullptr;
        PyList_SET_ITEM(result.get(), k, value);
    }
    return result.release();
}

template <typename M, typename C>
PyObject* monomials_tuple(const tessarin::SdpRelaxation<M, C>& record) {
    const auto layout = tessarin::variable_layout(record.moment_matrices);
    std::vector<std::uint32_t> first_variables;
    return moment_monomials(record, layout, first_variables);
}

// Calls `action` with the relaxation record behind `relaxation`.
template <typename Action>
PyObject* with_record(PyObject* relaxation, Action&& action) {
    return guarded([&]() -> PyObject* {
        if (const auto* r = unwrap<tessarin::SdpRelaxation<CommutativeMonomial, double>>(relaxation)) return action(*r);
        if (const auto* r = unwrap<tessarin::SdpRelaxation<CommutativeMonomial, Complex64>>(relaxation))
            return action(*r);
        if (const auto* r = unwrap<tessarin::SdpRelaxation<NonCommutativeMonomial, double>>(relaxation))
            return action(*r);
        if (const auto* r = unwrap<tessarin::SdpRelaxation<NonCommutativeMonomial, Complex64>>(relaxation))
            return action(*r);
        return raise_cast_error(relaxation, "SdpRelaxation");
    });
}

PyObject* flat_sdp_entry(PyObject*, PyObject* relaxation) {
    return with_record(relaxation, [](const auto& record) { return flat_sdp(record, false); });
}

PyObject* flat_sdp_arrays_entry(PyObject*, PyObject* relaxation) {
    return with_record(relaxation, [](const auto& record) { return flat_sdp(record, true); });
}

PyObject* moment_monomials_entry(PyObject*, PyObject* relaxation) {
    return with_record(relaxation, [](const auto& record) { return monomials_tuple(record); });
}

PyObject* moment_variables_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 2) {
        PyErr_Format(PyExc_TypeError, "_moment_variables() takes 2 positional arguments (%zd given)", nargs);
        return nullptr;
    }
    PyObject* monomials = args[1];
    return with_record(args[0], [monomials](const auto& record) { return moment_variables(record, monomials); });
}

PyMethodDef flat_sdp_def = {
    "_flat_sdp",
    flat_sdp_entry,
    METH_O,
    "_flat_sdp(relaxation, /)\n--\n\n"
    "The moment and localising matrices of a relaxation as flat buffers over the real\n"
    "variables of its SDP (one per real-valued moment, two per complex one), for the\n"
    "solver interfaces of tessarin.solve.",
};

PyMethodDef flat_sdp_arrays_def = {
    "_flat_sdp_arrays",
    flat_sdp_arrays_entry,
    METH_O,
    "_flat_sdp_arrays(relaxation, /)\n--\n\n"
    "_flat_sdp without the tuple of monomials, and None for an imaginary part\n"
    "that is zero throughout: (variable_count, first_variables, moment_matrices,\n"
    "inequalities, equalities).",
};

PyMethodDef moment_monomials_def = {
    "_moment_monomials",
    moment_monomials_entry,
    METH_O,
    "_moment_monomials(relaxation, /)\n--\n\n"
    "The canonical moments of a relaxation in the order of their SDP variables.",
};

PyMethodDef moment_variables_def = {
    "_moment_variables",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(moment_variables_entry)),
    METH_FASTCALL,
    "_moment_variables(relaxation, monomials, /)\n--\n\n"
    "The SDP variable of the real part of each canonical moment in monomials\n"
    "(-1 for one that is no moment of the relaxation).",
};

}  // namespace

// Private names: set on the module without entering its __all__.
bool register_flat_export(PyObject* module) {
    PyRef name = PyRef::steal(PyUnicode_FromString("tessarin.relaxations"));
    if (!name) return false;
    for (PyMethodDef* def : {&flat_sdp_def, &flat_sdp_arrays_def, &moment_monomials_def, &moment_variables_def}) {
        PyRef function = PyRef::steal(PyCFunction_NewEx(def, nullptr, name.get()));
        if (!function || PyObject_SetAttrString(module, def->ml_name, function.get()) != 0) return false;
    }
    return true;
}

}  // namespace tessarin::py
