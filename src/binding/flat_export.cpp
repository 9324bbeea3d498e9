// flat_export.cpp: the SDP of a relaxation as tessarin.solve takes it.
//
// One export. The core exports every matrix of a relaxation in one pass
// without the interpreter lock (relaxations/flat_export.hpp): a positive
// semidefinite block as a view of the core's storage (a _BlockView of
// block_view.hpp: no copy, nothing per position) when it is real symmetric and
// views are asked for, else as flat terms. relaxations._export_sdp(relaxation,
// views) hands it over with named fields, as struct sequences (tuples whose
// items are also attributes):
//
//   _SdpExport(variable_count, first_variables, moment_matrices, inequalities, equalities)
//   _MatrixExport(key, position, dim, positions, view, terms)
//   _FlatTerms(size, rows, columns, variables, real, imag)
//
// first_variables: bytes of uint32, the variable of each canonical moment's
// real part in moment order, or None when that is the moment's own index
// (every moment real-valued and numbered once; only with views); position: -1
// for a moment matrix, else the index of the operator constraint; positions:
// the number of positions of the matrix (both triangles); view: a _BlockView
// or None; terms: given when view is None; rows, columns, variables: bytes of
// uint32; real, imag: bytes of float64, imag None when zero throughout. The
// localising matrices of equalities always come as terms.
//
// _flat_sdp, _flat_sdp_arrays and _sdp_blocks give the same export in the
// tuple forms of earlier callers (see their docstrings); _moment_monomials
// and _moment_variables the moments behind the variables. The views go into
// a solver's matrix through _stack_columns (stack_columns.cpp).
#include <array>
#include <optional>
#include <stdexcept>
#include <vector>

#include "args.hpp"
#include "block_view.hpp"
#include "module_tree.hpp"
#include "relaxation_values.hpp"
#include "relaxations/flat_export.hpp"
#include "values.hpp"

namespace tessarin::py {

namespace {

// ---------------------------------------------------------------------------
// The export in the core's values

// One matrix of the export: its view, or its terms when it has none.
struct ExportedMatrix {
    int key;
    Py_ssize_t position;  // -1: a moment matrix
    std::uint32_t dim;
    std::size_t positions;
    std::optional<tessarin::SvecSource> view;
    tessarin::FlatMatrix terms;
    bool full_imag;  // terms.imag is written even when zero throughout
};

struct SdpExport {
    std::uint64_t variable_count = 0;
    std::optional<std::vector<std::uint32_t>> first_variables;  // none: moment k is variable k
    std::vector<ExportedMatrix> moment_matrices, inequalities, equalities;
};

// How the matrices are exported: views of the PSD blocks where they can be
// (terms otherwise, imag left empty when zero throughout), every matrix as
// terms with imag left empty when zero, or every matrix as terms with imag.
enum class ExportForm : std::uint8_t { Views, Terms, FullTerms };

// Fills `out`; pure C++, run without the interpreter lock. Throws only
// std::bad_alloc or std::length_error (more than a vector holds).
template <typename M, typename C>
std::optional<tessarin::Failure> export_sdp(const tessarin::SdpRelaxation<M, C>& record, ExportForm form,
                                            SdpExport& out) {
    using Matrix = tessarin::MomentMatrix<M, C>;
    const auto& moments = record.moment_matrices;
    std::optional<tessarin::VariableLayout<M, C>> layout;  // made when first needed
    auto layout_of = [&]() -> const tessarin::VariableLayout<M, C>& {
        if (!layout) layout = tessarin::variable_layout(moments);
        return *layout;
    };
    std::optional<tessarin::VariableNumbering<M, C>> numbering;
    bool identity = false;
    if (form == ExportForm::Views) {
        numbering.emplace(moments);
        out.variable_count = numbering->count();
        identity = numbering->identity();
    } else {
        out.variable_count = layout_of().variable_count;
    }
    std::optional<tessarin::Failure> failure;
    auto add = [&](const Matrix& matrix, int key, Py_ssize_t position, bool psd, std::vector<ExportedMatrix>& list) {
        if (failure) return;
        ExportedMatrix item{key,
                            position,
                            static_cast<std::uint32_t>(matrix.size()),
                            matrix.storage().places.size(),
                            std::nullopt,
                            {},
                            form == ExportForm::FullTerms};
        if (psd && numbering) {
            auto source = tessarin::svec_source(matrix, moments, *numbering);
            if (!source) {
                failure = source.error();
                return;
            }
            item.view = std::move(*source);
        }
        if (!item.view) {
            auto flat = tessarin::flatten(matrix, moments, layout_of(), form != ExportForm::FullTerms);
            if (!flat) {
                failure = flat.error();
                return;
            }
            item.terms = std::move(*flat);
        }
        list.push_back(std::move(item));
    };
    for (const auto& [id, matrix] : moments) add(matrix, static_cast<int>(id), -1, true, out.moment_matrices);
    for (const auto& [id, matrices] : record.localising_moment_matrices_inequalities)
        for (std::size_t k = 0; k < matrices.size(); ++k)
            add(matrices[k], static_cast<int>(id), static_cast<Py_ssize_t>(k), true, out.inequalities);
    for (const auto& [id, matrices] : record.localising_moment_matrices_equalities)
        for (std::size_t k = 0; k < matrices.size(); ++k)
            add(matrices[k], static_cast<int>(id), static_cast<Py_ssize_t>(k), false, out.equalities);
    if (failure || identity) return failure;
    auto& firsts = out.first_variables.emplace();
    for (const auto& [id, matrix] : moments) {
        const auto& starts = layout_of().first_variable.at(id);
        const auto& owns = layout_of().owns_variable.at(id);
        for (std::size_t e = 0; e < matrix.entry_count(); ++e)
            if (owns[e] != 0) firsts.push_back(starts[e]);
    }
    return std::nullopt;
}

// The export of `record` into `out`, the lock released meanwhile; false with
// MemoryError or ValueError set.
template <typename M, typename C>
bool run_export(const tessarin::SdpRelaxation<M, C>& record, ExportForm form, SdpExport& out) {
    std::optional<tessarin::Failure> failure;
    bool out_of_memory = false;
    {
        // The record is immutable: the export runs while other threads run.
        ReleasedGil released;
        try {
            failure = export_sdp(record, form, out);
        } catch (const std::bad_alloc&) {
            out_of_memory = true;
        } catch (const std::length_error&) {
            out_of_memory = true;
        }
    }
    if (out_of_memory) return PyErr_NoMemory(), false;
    if (failure) return raise_value_error(failure->message), false;
    return true;
}

// ---------------------------------------------------------------------------
// The export as Python values

// The struct sequence types of the export, made at start-up.
PyTypeObject* export_type = nullptr;
PyTypeObject* matrix_export_type = nullptr;
PyTypeObject* flat_terms_type = nullptr;

PyStructSequence_Field export_fields[] = {
    {"variable_count", "The number of real variables of the SDP."},
    {"first_variables",
     "Bytes of uint32: the variable of each canonical moment's real part, in moment order; None when it is the "
     "moment's own index."},
    {"moment_matrices", "The moment matrices, in id order."},
    {"inequalities", "The localising matrices of the operator inequalities."},
    {"equalities", "The localising matrices of the operator equalities (as terms)."},
    {nullptr, nullptr},
};
PyStructSequence_Desc export_desc = {
    "tessarin.relaxations._SdpExport",
    "The SDP of a relaxation as the extension exports it for tessarin.solve.",
    export_fields,
    5,
};

PyStructSequence_Field matrix_export_fields[] = {
    {"key", "The id of the moment matrix the matrix belongs to."},
    {"position", "-1 for a moment matrix, else the index of its operator constraint."},
    {"dim", "The size of the matrix."},
    {"positions", "The number of positions of the matrix (both triangles)."},
    {"view", "A _BlockView of the extension's storage, or None."},
    {"terms", "A _FlatTerms when view is None, else None."},
    {nullptr, nullptr},
};
PyStructSequence_Desc matrix_export_desc = {
    "tessarin.relaxations._MatrixExport",
    "One matrix of a relaxation's SDP: a view of its storage or its terms.",
    matrix_export_fields,
    6,
};

PyStructSequence_Field flat_terms_fields[] = {
    {"size", "The size of the matrix."},
    {"rows", "Bytes of uint32: the row of each term."},
    {"columns", "Bytes of uint32: the column of each term."},
    {"variables", "Bytes of uint32: the SDP variable of each term."},
    {"real", "Bytes of float64: the real part of each coefficient."},
    {"imag", "Bytes of float64: the imaginary part of each coefficient, or None when zero throughout."},
    {nullptr, nullptr},
};
PyStructSequence_Desc flat_terms_desc = {
    "tessarin.relaxations._FlatTerms",
    "The terms of a matrix over the variables of a relaxation's SDP, both triangles listed.",
    flat_terms_fields,
    6,
};

// A struct sequence of `type` holding `items` (each a new reference or
// nullptr, all taken over); nullptr with an error set when one is nullptr.
template <std::size_t N>
PyObject* struct_of(PyTypeObject* type, std::array<PyObject*, N> items) {
    PyRef result;
    bool complete = true;
    for (PyObject* item : items) complete = complete && item != nullptr;
    if (complete) result = PyRef::steal(PyStructSequence_New(type));
    for (std::size_t k = 0; k < N; ++k) {
        if (result)
            PyStructSequence_SetItem(result.get(), static_cast<Py_ssize_t>(k), items[k]);
        else
            Py_XDECREF(items[k]);
    }
    return result.release();
}

template <typename T>
PyObject* buffer_of(const std::vector<T>& values) {
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(values.data()),
                                     static_cast<Py_ssize_t>(values.size() * sizeof(T)));
}

PyObject* flat_terms(const ExportedMatrix& item) {
    const tessarin::FlatMatrix& flat = item.terms;
    PyObject* imag = !item.full_imag && flat.imag.empty() ? Py_NewRef(Py_None) : buffer_of(flat.imag);
    return struct_of(flat_terms_type,
                     std::array{PyLong_FromUnsignedLong(flat.size), buffer_of(flat.rows), buffer_of(flat.columns),
                                buffer_of(flat.variables), buffer_of(flat.real), imag});
}

// The view (taken over) or the terms of one matrix, as (view, terms).
std::array<PyObject*, 2> view_and_terms(ExportedMatrix& item) {
    if (item.view) return {block_view_of(std::move(*item.view)), Py_NewRef(Py_None)};
    return {Py_NewRef(Py_None), flat_terms(item)};
}

PyObject* matrix_export(ExportedMatrix& item) {
    auto [view, terms] = view_and_terms(item);
    return struct_of(matrix_export_type,
                     std::array{PyLong_FromLong(item.key), PyLong_FromSsize_t(item.position),
                                PyLong_FromUnsignedLong(item.dim), PyLong_FromSize_t(item.positions), view, terms});
}

// A tuple of what `convert` makes of each matrix.
template <typename Convert>
PyObject* tuple_of(std::vector<ExportedMatrix>& items, Convert&& convert) {
    PyRef result = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    if (!result) return nullptr;
    for (std::size_t k = 0; k < items.size(); ++k) {
        PyObject* item = convert(items[k]);
        if (item == nullptr) return nullptr;
        PyTuple_SET_ITEM(result.get(), static_cast<Py_ssize_t>(k), item);
    }
    return result.release();
}

PyObject* first_variables_of(const SdpExport& result) {
    return result.first_variables ? buffer_of(*result.first_variables) : Py_NewRef(Py_None);
}

// _export_sdp(relaxation, views, /)
PyObject* export_entry(PyObject* const* values) {
    bool views = false;
    if (!convert_argument("views", values[1], views, to_bool)) return nullptr;
    return with_relaxation(values[0], [views](const auto& record) -> PyObject* {
        SdpExport result;
        if (!run_export(record, views ? ExportForm::Views : ExportForm::Terms, result)) return nullptr;
        return struct_of(
            export_type,
            std::array{PyLong_FromUnsignedLongLong(result.variable_count), first_variables_of(result),
                       tuple_of(result.moment_matrices, matrix_export), tuple_of(result.inequalities, matrix_export),
                       tuple_of(result.equalities, matrix_export)});
    });
}

// The earlier tuple forms. An equality: (key, position, terms).
PyObject* keyed_terms(ExportedMatrix& item) {
    return Py_BuildValue("(inN)", item.key, item.position, flat_terms(item));
}

// The canonical moments in variable order (each numbered once).
template <typename M, typename C>
PyObject* moment_monomials(const tessarin::SdpRelaxation<M, C>& record) {
    const auto layout = tessarin::variable_layout(record.moment_matrices);
    std::size_t moment_count = 0;
    for (const auto& [id, owns] : layout.owns_variable)
        for (auto own : owns) moment_count += own;
    PyRef monomials = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(moment_count)));
    if (!monomials) return nullptr;
    Py_ssize_t k = 0;
    for (const auto& [id, matrix] : record.moment_matrices) {
        const auto& owns = layout.owns_variable.at(id);
        for (std::size_t e = 0; e < matrix.entry_count(); ++e) {
            if (owns[e] == 0) continue;  // a shared moment, numbered in an earlier matrix
            PyObject* monomial = wrap(matrix.monomial(e));
            if (monomial == nullptr) return nullptr;
            PyTuple_SET_ITEM(monomials.get(), k++, monomial);
        }
    }
    return monomials.release();
}

// _flat_sdp(relaxation, /) and _flat_sdp_arrays(relaxation, /): every matrix
// as terms; the first with the moments and every imaginary part.
template <typename M, typename C>
PyObject* flat_sdp(const tessarin::SdpRelaxation<M, C>& record, bool lean) {
    SdpExport result;
    if (!run_export(record, lean ? ExportForm::Terms : ExportForm::FullTerms, result)) return nullptr;
    auto keyed = [](ExportedMatrix& item) { return Py_BuildValue("(iN)", item.key, flat_terms(item)); };
    PyRef firsts = PyRef::steal(first_variables_of(result));
    PyRef matrices = PyRef::steal(tuple_of(result.moment_matrices, keyed));
    PyRef inequalities = PyRef::steal(tuple_of(result.inequalities, keyed_terms));
    PyRef equalities = PyRef::steal(tuple_of(result.equalities, keyed_terms));
    if (!firsts || !matrices || !inequalities || !equalities) return nullptr;
    if (lean)
        return Py_BuildValue("(KOOOO)", static_cast<unsigned long long>(result.variable_count), firsts.get(),
                             matrices.get(), inequalities.get(), equalities.get());
    PyRef monomials = PyRef::steal(moment_monomials(record));
    if (!monomials) return nullptr;
    return Py_BuildValue("(KOOOOO)", static_cast<unsigned long long>(result.variable_count), monomials.get(),
                         firsts.get(), matrices.get(), inequalities.get(), equalities.get());
}

// _sdp_blocks(relaxation, /): the views, as (key, dim, positions, view, terms)
// per moment matrix and (key, position, dim, positions, view, terms) per
// inequality.
template <typename M, typename C>
PyObject* sdp_blocks(const tessarin::SdpRelaxation<M, C>& record) {
    SdpExport result;
    if (!run_export(record, ExportForm::Views, result)) return nullptr;
    auto moment_item = [](ExportedMatrix& item) {
        auto [view, terms] = view_and_terms(item);
        if (view == nullptr || terms == nullptr) {
            Py_XDECREF(view);
            Py_XDECREF(terms);
            return static_cast<PyObject*>(nullptr);
        }
        return Py_BuildValue("(iInNN)", item.key, static_cast<unsigned int>(item.dim),
                             static_cast<Py_ssize_t>(item.positions), view, terms);
    };
    auto inequality_item = [](ExportedMatrix& item) {
        auto [view, terms] = view_and_terms(item);
        if (view == nullptr || terms == nullptr) {
            Py_XDECREF(view);
            Py_XDECREF(terms);
            return static_cast<PyObject*>(nullptr);
        }
        return Py_BuildValue("(inInNN)", item.key, item.position, static_cast<unsigned int>(item.dim),
                             static_cast<Py_ssize_t>(item.positions), view, terms);
    };
    PyRef firsts = PyRef::steal(first_variables_of(result));
    PyRef matrices = PyRef::steal(tuple_of(result.moment_matrices, moment_item));
    PyRef inequalities = PyRef::steal(tuple_of(result.inequalities, inequality_item));
    PyRef equalities = PyRef::steal(tuple_of(result.equalities, keyed_terms));
    if (!firsts || !matrices || !inequalities || !equalities) return nullptr;
    return Py_BuildValue("(KOOOO)", static_cast<unsigned long long>(result.variable_count), firsts.get(),
                         matrices.get(), inequalities.get(), equalities.get());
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
    const auto variables = tessarin::moment_variables(wanted, record.moment_matrices);
    PyRef result = PyRef::steal(PyList_New(count));
    if (!result) return nullptr;
    for (Py_ssize_t k = 0; k < count; ++k) {
        PyObject* value = PyLong_FromLongLong(variables[static_cast<std::size_t>(k)]);
        if (value == nullptr) return nullptr;
        PyList_SET_ITEM(result.get(), k, value);
    }
    return result.release();
}

// ---------------------------------------------------------------------------
// The functions

PyObject* export_sdp_entry(PyObject* const* values) { return export_entry(values); }

PyObject* flat_sdp_entry(PyObject* const* values) {
    return with_relaxation(values[0], [](const auto& record) { return flat_sdp(record, false); });
}

PyObject* flat_sdp_arrays_entry(PyObject* const* values) {
    return with_relaxation(values[0], [](const auto& record) { return flat_sdp(record, true); });
}

PyObject* sdp_blocks_entry(PyObject* const* values) {
    return with_relaxation(values[0], [](const auto& record) { return sdp_blocks(record); });
}

PyObject* moment_monomials_entry(PyObject* const* values) {
    return with_relaxation(values[0], [](const auto& record) { return moment_monomials(record); });
}

PyObject* moment_variables_entry(PyObject* const* values) {
    PyObject* monomials = values[1];
    return with_relaxation(values[0], [monomials](const auto& record) { return moment_variables(record, monomials); });
}

constexpr Param kRelaxationParams[] = {{"relaxation", ParamKind::PositionalOnly}};
constexpr Param kExportParams[] = {{"relaxation", ParamKind::PositionalOnly}, {"views", ParamKind::PositionalOnly}};
constexpr Param kMomentVariablesParams[] = {{"relaxation", ParamKind::PositionalOnly},
                                            {"monomials", ParamKind::PositionalOnly}};

constexpr FunctionSpec kExportSdp = {
    {"_export_sdp()", kExportParams},
    export_sdp_entry,
    "_export_sdp",
    "_export_sdp(relaxation, views, /)\n--\n\n"
    "The SDP of a relaxation for tessarin.solve, with named fields: _SdpExport(variable_count,\n"
    "first_variables, moment_matrices, inequalities, equalities), each matrix a\n"
    "_MatrixExport(key, position, dim, positions, view, terms). With ``views``, a real\n"
    "symmetric block is a view of the extension's storage (for _stack_columns), and\n"
    "first_variables is None when the variable of the k-th moment is k; otherwise every\n"
    "matrix comes as _FlatTerms(size, rows, columns, variables, real, imag).",
};

constexpr FunctionSpec kFlatSdp = {
    {"_flat_sdp()", kRelaxationParams},
    flat_sdp_entry,
    "_flat_sdp",
    "_flat_sdp(relaxation, /)\n--\n\n"
    "The moment and localising matrices of a relaxation as flat buffers over the real\n"
    "variables of its SDP (one per real-valued moment, two per complex one): the export of\n"
    "_export_sdp as (variable_count, monomials, first_variables, moment_matrices,\n"
    "inequalities, equalities), moment matrices as (key, terms), the others as (key,\n"
    "position, terms), every imaginary part written.",
};

constexpr FunctionSpec kFlatSdpArrays = {
    {"_flat_sdp_arrays()", kRelaxationParams},
    flat_sdp_arrays_entry,
    "_flat_sdp_arrays",
    "_flat_sdp_arrays(relaxation, /)\n--\n\n"
    "_flat_sdp without the tuple of monomials, and None for an imaginary part\n"
    "that is zero throughout: (variable_count, first_variables, moment_matrices,\n"
    "inequalities, equalities).",
};

constexpr FunctionSpec kSdpBlocks = {
    {"_sdp_blocks()", kRelaxationParams},
    sdp_blocks_entry,
    "_sdp_blocks",
    "_sdp_blocks(relaxation, /)\n--\n\n"
    "The export of _export_sdp with views, as (variable_count, first_variables,\n"
    "moment_matrices, inequalities, equalities): moment matrices as (key, dim, positions,\n"
    "view, terms), inequalities as (key, position, dim, positions, view, terms),\n"
    "equalities as (key, position, terms).",
};

constexpr FunctionSpec kMomentMonomials = {
    {"_moment_monomials()", kRelaxationParams},
    moment_monomials_entry,
    "_moment_monomials",
    "_moment_monomials(relaxation, /)\n--\n\n"
    "The canonical moments of a relaxation in the order of their SDP variables.",
};

constexpr FunctionSpec kMomentVariables = {
    {"_moment_variables()", kMomentVariablesParams},
    moment_variables_entry,
    "_moment_variables",
    "_moment_variables(relaxation, monomials, /)\n--\n\n"
    "The SDP variable of the real part of each canonical moment in monomials\n"
    "(-1 for one that is no moment of the relaxation).",
};

// Private names: set on the module without entering its __all__.
constexpr FunctionRow kFunctions[] = {
    function_row<kExportSdp>(Listing::Attribute),       function_row<kFlatSdp>(Listing::Attribute),
    function_row<kFlatSdpArrays>(Listing::Attribute),   function_row<kSdpBlocks>(Listing::Attribute),
    function_row<kMomentMonomials>(Listing::Attribute), function_row<kMomentVariables>(Listing::Attribute),
};

// The types of the module: heap types made once per process.
bool make_types() {
    if (export_type == nullptr && (export_type = PyStructSequence_NewType(&export_desc)) == nullptr) return false;
    if (matrix_export_type == nullptr &&
        (matrix_export_type = PyStructSequence_NewType(&matrix_export_desc)) == nullptr)
        return false;
    return flat_terms_type != nullptr || (flat_terms_type = PyStructSequence_NewType(&flat_terms_desc)) != nullptr;
}

}  // namespace

bool register_flat_export(PyObject* module) {
    return make_types() && add_functions(module, "tessarin.relaxations", kFunctions);
}

}  // namespace tessarin::py
