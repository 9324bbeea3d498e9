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

PyObject* flat_tuple(const tessarin::FlatMatrix& flat) {
    PyRef rows = PyRef::steal(buffer_of(flat.rows));
    PyRef columns = PyRef::steal(buffer_of(flat.columns));
    PyRef variables = PyRef::steal(buffer_of(flat.variables));
    PyRef real = PyRef::steal(buffer_of(flat.real));
    PyRef imag = PyRef::steal(buffer_of(flat.imag));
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

template <typename M, typename C>
PyObject* flat_sdp(const tessarin::SdpRelaxation<M, C>& record) {
    const auto layout = tessarin::variable_layout(record.moment_matrices);
    std::vector<Flattened> moment_matrices, inequalities, equalities;
    std::optional<std::string> failure;
    // The record is immutable: the flattening runs without the GIL.
    Py_BEGIN_ALLOW_THREADS try {
        auto flatten_all = [&](const auto& source, std::vector<Flattened>& out) {
            for (const auto& [id, matrices] : source) {
                for (std::size_t k = 0; k < matrices.size() && !failure; ++k) {
                    auto flat = tessarin::flatten(matrices[k], record.moment_matrices, layout);
                    if (!flat)
                        failure = flat.error();
                    else
                        out.push_back({static_cast<int>(id), k, std::move(*flat)});
                }
            }
        };
        for (const auto& [id, matrix] : record.moment_matrices) {
            if (failure) break;
            auto flat = tessarin::flatten(matrix, record.moment_matrices, layout);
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

    std::size_t moment_count = 0;
    for (const auto& [id, owns] : layout.owns_variable)
        for (auto own : owns) moment_count += own;
    PyRef monomials = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(moment_count)));
    if (!monomials) return nullptr;
    std::vector<std::uint32_t> first_variables;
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
    PyRef firsts = PyRef::steal(buffer_of(first_variables));
    if (!firsts) return nullptr;

    auto tuple_of = [](const std::vector<Flattened>& items, bool with_index) -> PyObject* {
        PyRef result = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
        if (!result) return nullptr;
        Py_ssize_t at = 0;
        for (const auto& item : items) {
            PyRef flat = PyRef::steal(flat_tuple(item.flat));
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
    return Py_BuildValue("(IOOOOO)", static_cast<unsigned int>(layout.variable_count), monomials.get(), firsts.get(),
                         matrices.get(), inequality_matrices.get(), equality_matrices.get());
}

PyObject* flat_sdp_entry(PyObject*, PyObject* relaxation) {
    return guarded([&]() -> PyObject* {
        if (const auto* r = unwrap<tessarin::SdpRelaxation<CommutativeMonomial, double>>(relaxation))
            return flat_sdp(*r);
        if (const auto* r = unwrap<tessarin::SdpRelaxation<CommutativeMonomial, Complex64>>(relaxation))
            return flat_sdp(*r);
        if (const auto* r = unwrap<tessarin::SdpRelaxation<NonCommutativeMonomial, double>>(relaxation))
            return flat_sdp(*r);
        if (const auto* r = unwrap<tessarin::SdpRelaxation<NonCommutativeMonomial, Complex64>>(relaxation))
            return flat_sdp(*r);
        return raise_cast_error(relaxation, "SdpRelaxation");
    });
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

}  // namespace

// A private name: set on the module without entering its __all__.
bool register_flat_export(PyObject* module) {
    PyRef name = PyRef::steal(PyUnicode_FromString("tessarin.relaxations"));
    if (!name) return false;
    PyRef function = PyRef::steal(PyCFunction_NewEx(&flat_sdp_def, nullptr, name.get()));
    if (!function) return false;
    return PyObject_SetAttrString(module, flat_sdp_def.ml_name, function.get()) == 0;
}

}  // namespace tessarin::py
