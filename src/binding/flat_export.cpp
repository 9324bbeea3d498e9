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
// relaxations._svec_sdp(relaxation) gives the positive semidefinite blocks in
// the compressed-column form of conic solvers (relaxations/flat_export.hpp,
// SvecColumns), the upper triangle only, in buffers that own the core's
// arrays (no copy):
//
//   (variable_count, first_variables, moment_matrices, inequalities, equalities)
//
// moment_matrices: tuple of (id, svec, flat); inequalities: tuple of (id,
// index, svec, flat); svec: (dim, indptr, indices, data) of int32, int32,
// float64 (data None when every coefficient is 1), or None for a block that is not real symmetric (then flat, in the
// form of _flat_sdp_arrays, is given instead, else None); equalities: tuple of
// (id, index, flat). relaxations._stack_columns(columns, pieces) stacks
// compressed-column matrices one below the other (stack_columns).
//
// relaxations._flat_sdp_arrays(relaxation) is the same without the monomials
// (the hand-off of tessarin.solve, which needs no object per moment), imag
// None when zero throughout; relaxations._moment_monomials(relaxation) gives
// the monomials when they are wanted, and relaxations._moment_variables(
// relaxation, monomials) the variables of a few.
#include <array>
#include <cstring>
#include <optional>
#include <type_traits>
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

// An array of the core handed to Python without a copy: the object owns the
// vector and exposes its bytes through the buffer protocol (numpy.frombuffer
// wraps it). Each vector is made for its object alone, so the buffer is
// writable.
struct ArrayObject {
    PyObject_HEAD void* owner;
    void (*destroy)(void*);
    void* data;
    Py_ssize_t bytes;
};

PyTypeObject* array_type = nullptr;

int array_getbuffer(PyObject* self, Py_buffer* view, int flags) {
    auto* array = reinterpret_cast<ArrayObject*>(self);
    static char empty = 0;
    return PyBuffer_FillInfo(view, self, array->bytes == 0 ? &empty : array->data, array->bytes, 0, flags);
}

void array_dealloc(PyObject* self) {
    auto* array = reinterpret_cast<ArrayObject*>(self);
    PyTypeObject* type = Py_TYPE(self);
    if (array->owner != nullptr) array->destroy(array->owner);
    type->tp_free(self);
    Py_DECREF(type);
}

PyType_Slot array_slots[] = {
    {Py_bf_getbuffer, reinterpret_cast<void*>(array_getbuffer)},
    {Py_tp_dealloc, reinterpret_cast<void*>(array_dealloc)},
    {Py_tp_doc, const_cast<char*>("An array of the extension, read through the buffer protocol.")},
    {0, nullptr},
};

PyType_Spec array_spec = {
    "tessarin.relaxations._Array",
    sizeof(ArrayObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    array_slots,
};

// Takes over `values` (a vector of the core).
template <typename Vector>
PyObject* array_of(Vector&& values) {
    using V = std::remove_cvref_t<Vector>;
    using T = typename V::value_type;
    auto* array = PyObject_New(ArrayObject, array_type);
    if (array == nullptr) return nullptr;
    array->owner = nullptr;
    array->destroy = nullptr;
    array->data = nullptr;
    array->bytes = 0;
    try {
        auto* owned = new V(std::move(values));
        array->owner = owned;
        array->destroy = [](void* p) { delete static_cast<V*>(p); };
        array->data = owned->data();
        array->bytes = static_cast<Py_ssize_t>(owned->size() * sizeof(T));
    } catch (const std::bad_alloc&) {
        Py_DECREF(array);
        return PyErr_NoMemory();
    }
    return reinterpret_cast<PyObject*>(array);
}

PyObject* svec_tuple(tessarin::SvecColumns&& block) {
    PyRef indptr = PyRef::steal(array_of(std::move(block.indptr)));
    if (!indptr) return nullptr;
    PyRef indices = PyRef::steal(array_of(std::move(block.indices)));
    if (!indices) return nullptr;
    PyRef data = PyRef::steal(block.ones ? Py_NewRef(Py_None) : array_of(std::move(block.data)));
    if (!data) return nullptr;
    return Py_BuildValue("(IOOO)", static_cast<unsigned int>(block.dim), indptr.get(), indices.get(), data.get());
}

// A block for _svec_sdp: its svec form, or its flat form when it has none.
struct SvecItem {
    int id;
    std::size_t index;
    std::optional<tessarin::SvecColumns> svec;
    tessarin::FlatMatrix flat;
};

template <typename M, typename C>
PyObject* svec_sdp(const tessarin::SdpRelaxation<M, C>& record) {
    const auto layout = tessarin::variable_layout(record.moment_matrices);
    std::vector<SvecItem> moment_matrices, inequalities;
    std::vector<Flattened> equalities;
    std::optional<tessarin::Failure> failure;
    using Matrix = tessarin::MomentMatrix<M, C>;
    auto item_of = [&](const Matrix& matrix, int id, std::size_t index, std::vector<SvecItem>& out) {
        auto svec = tessarin::svec_columns(matrix, record.moment_matrices, layout);
        if (!svec) {
            failure = svec.error();
            return;
        }
        SvecItem item{id, index, std::move(*svec), {}};
        if (!item.svec) {
            auto flat = tessarin::flatten(matrix, record.moment_matrices, layout, true);
            if (!flat) {
                failure = flat.error();
                return;
            }
            item.flat = std::move(*flat);
        }
        out.push_back(std::move(item));
    };
    // The record is immutable: the export runs without the GIL.
    Py_BEGIN_ALLOW_THREADS try {
        for (const auto& [id, matrix] : record.moment_matrices) {
            if (failure) break;
            item_of(matrix, static_cast<int>(id), 0, moment_matrices);
        }
        for (const auto& [id, matrices] : record.localising_moment_matrices_inequalities)
            for (std::size_t k = 0; k < matrices.size() && !failure; ++k)
                item_of(matrices[k], static_cast<int>(id), k, inequalities);
        for (const auto& [id, matrices] : record.localising_moment_matrices_equalities) {
            for (std::size_t k = 0; k < matrices.size() && !failure; ++k) {
                auto flat = tessarin::flatten(matrices[k], record.moment_matrices, layout, true);
                if (!flat)
                    failure = flat.error();
                else
                    equalities.push_back({static_cast<int>(id), k, std::move(*flat)});
            }
        }
    } catch (const std::bad_alloc&) {
        failure = tessarin::Failure{tessarin::ErrorKind::Value, {}};
    }
    Py_END_ALLOW_THREADS if (failure) {
        if (failure->message.empty()) return PyErr_NoMemory();
        return raise_value_error(failure->message);
    }

    std::vector<std::uint32_t> first_variables;
    for (const auto& [id, matrix] : record.moment_matrices) {
        const auto& starts = layout.first_variable.at(id);
        const auto& owns = layout.owns_variable.at(id);
        for (std::size_t e = 0; e < matrix.entry_count(); ++e)
            if (owns[e] != 0) first_variables.push_back(starts[e]);
    }
    PyRef firsts = PyRef::steal(buffer_of(first_variables));
    if (!firsts) return nullptr;
    auto tuple_of = [](std::vector<SvecItem>& items, bool with_index) -> PyObject* {
        PyRef result = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
        if (!result) return nullptr;
        Py_ssize_t at = 0;
        for (auto& item : items) {
            PyRef svec = PyRef::steal(item.svec ? svec_tuple(std::move(*item.svec)) : Py_NewRef(Py_None));
            if (!svec) return nullptr;
            PyRef flat = PyRef::steal(item.svec ? Py_NewRef(Py_None) : flat_tuple(item.flat, true));
            if (!flat) return nullptr;
            PyObject* entry = with_index ? Py_BuildValue("(inOO)", item.id, static_cast<Py_ssize_t>(item.index),
                                                         svec.get(), flat.get())
                                         : Py_BuildValue("(iOO)", item.id, svec.get(), flat.get());
            if (entry == nullptr) return nullptr;
            PyTuple_SET_ITEM(result.get(), at++, entry);
        }
        return result.release();
    };
    PyRef matrices = PyRef::steal(tuple_of(moment_matrices, false));
    if (!matrices) return nullptr;
    PyRef inequality_matrices = PyRef::steal(tuple_of(inequalities, true));
    if (!inequality_matrices) return nullptr;
    PyRef equality_matrices = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(equalities.size())));
    if (!equality_matrices) return nullptr;
    for (std::size_t k = 0; k < equalities.size(); ++k) {
        PyRef flat = PyRef::steal(flat_tuple(equalities[k].flat, true));
        if (!flat) return nullptr;
        PyObject* entry =
            Py_BuildValue("(inO)", equalities[k].id, static_cast<Py_ssize_t>(equalities[k].index), flat.get());
        if (entry == nullptr) return nullptr;
        PyTuple_SET_ITEM(equality_matrices.get(), static_cast<Py_ssize_t>(k), entry);
    }
    return Py_BuildValue("(IOOOO)", static_cast<unsigned int>(layout.variable_count), firsts.get(), matrices.get(),
                         inequality_matrices.get(), equality_matrices.get());
}

// A C-contiguous buffer of `count` items of `itemsize` bytes each (any count
// when count is -1), held while the view lives.
class View {
   public:
    View() = default;
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    ~View() {
        if (held_) PyBuffer_Release(&view_);
    }
    bool open(PyObject* object, Py_ssize_t itemsize, const char* what) {
        if (PyObject_GetBuffer(object, &view_, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) return false;
        held_ = true;
        const char* format = view_.format == nullptr ? "B" : view_.format;
        if (format[0] == '<' || format[0] == '=' || format[0] == '@') ++format;
        const bool integer =
            itemsize == 4 && (std::strcmp(format, "i") == 0 || std::strcmp(format, "l") == 0) && view_.itemsize == 4;
        const bool real = itemsize == 8 && std::strcmp(format, "d") == 0;
        if (!(integer || real) || view_.itemsize != itemsize) {
            PyErr_Format(PyExc_TypeError, "_stack_columns(): %s must be an array of %s", what,
                         itemsize == 8 ? "float64" : "int32");
            return false;
        }
        return true;
    }
    Py_ssize_t count() const { return view_.len / view_.itemsize; }
    const void* data() const { return view_.buf; }

   private:
    Py_buffer view_{};
    bool held_ = false;
};

PyObject* stack_columns_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return guarded([&]() -> PyObject* {
        if (nargs != 2) {
            PyErr_Format(PyExc_TypeError, "_stack_columns() takes 2 positional arguments (%zd given)", nargs);
            return nullptr;
        }
        const Py_ssize_t columns = PyLong_AsSsize_t(args[0]);
        if (columns == -1 && PyErr_Occurred()) return nullptr;
        if (columns < 0) return raise_value_error("_stack_columns(): the number of columns must not be negative");
        PyRef items = PyRef::steal(PySequence_Fast(args[1], "_stack_columns() needs a sequence of pieces"));
        if (!items) return nullptr;
        const Py_ssize_t count = PySequence_Fast_GET_SIZE(items.get());
        std::vector<std::array<View, 3>> views(static_cast<std::size_t>(count));
        std::vector<tessarin::ColumnPiece> pieces(static_cast<std::size_t>(count));
        for (Py_ssize_t k = 0; k < count; ++k) {
            PyObject* item = PySequence_Fast_GET_ITEM(items.get(), k);
            PyObject *indptr, *indices, *data;
            long long rows, offset;
            double scale;
            unsigned int svec_dim = 0;
            if (!PyTuple_Check(item) ||
                !PyArg_ParseTuple(item, "LLdOOO|I", &rows, &offset, &scale, &indptr, &indices, &data, &svec_dim)) {
                if (!PyErr_Occurred() || PyErr_ExceptionMatches(PyExc_TypeError)) {
                    PyErr_Clear();
                    PyErr_SetString(PyExc_TypeError,
                                    "_stack_columns(): each piece is a tuple (rows, row_offset, scale, indptr, "
                                    "indices, data[, svec_dim])");
                }
                return nullptr;
            }
            auto& [p, i, d] = views[static_cast<std::size_t>(k)];
            const bool ones = data == Py_None;
            if (!p.open(indptr, 4, "indptr") || !i.open(indices, 4, "indices") || (!ones && !d.open(data, 8, "data")))
                return nullptr;
            if (p.count() != columns + 1 || (!ones && i.count() != d.count()))
                return raise_value_error(
                    "_stack_columns(): a piece needs columns + 1 indptr values and as many indices as data");
            auto& piece = pieces[static_cast<std::size_t>(k)];
            piece.indptr = static_cast<const std::int32_t*>(p.data());
            piece.indices = static_cast<const std::int32_t*>(i.data());
            piece.data = ones ? nullptr : static_cast<const double*>(d.data());
            piece.svec_dim = svec_dim;
            piece.nnz = static_cast<std::size_t>(i.count());
            piece.rows = rows;
            piece.row_offset = offset;
            piece.scale = scale;
        }
        std::optional<tessarin::Result<tessarin::CompressedColumns>> stacked;
        // The buffers stay held (and so alive and unresized) while the GIL is released.
        Py_BEGIN_ALLOW_THREADS try {
            stacked = tessarin::stack_columns(pieces, static_cast<std::size_t>(columns));
        } catch (const std::bad_alloc&) {
        }
        Py_END_ALLOW_THREADS if (!stacked) return PyErr_NoMemory();
        if (!*stacked) return raise_value_error(std::string("_stack_columns(): ") + stacked->error().message);
        PyRef indptr = PyRef::steal(array_of(std::move((*stacked)->indptr)));
        if (!indptr) return nullptr;
        PyRef indices = PyRef::steal(array_of(std::move((*stacked)->indices)));
        if (!indices) return nullptr;
        PyRef data = PyRef::steal(array_of(std::move((*stacked)->data)));
        if (!data) return nullptr;
        return PyTuple_Pack(3, indptr.get(), indices.get(), data.get());
    });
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

PyObject* svec_sdp_entry(PyObject*, PyObject* relaxation) {
    return with_record(relaxation, [](const auto& record) { return svec_sdp(record); });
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

PyMethodDef svec_sdp_def = {
    "_svec_sdp",
    svec_sdp_entry,
    METH_O,
    "_svec_sdp(relaxation, /)\n--\n\n"
    "The positive semidefinite blocks of a relaxation's SDP in the compressed-column\n"
    "form of conic solvers (the upper triangle, row-major, off-diagonal coefficients\n"
    "times sqrt 2): (variable_count, first_variables, moment_matrices, inequalities,\n"
    "equalities).",
};

PyMethodDef stack_columns_def = {
    "_stack_columns",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(stack_columns_entry)),
    METH_FASTCALL,
    "_stack_columns(columns, pieces, /)\n--\n\n"
    "Compressed-column matrices stacked one below the other: pieces of (rows,\n"
    "row_offset, scale, indptr, indices, data[, svec_dim]), data None for an svec\n"
    "block of all-one coefficients; returns (indptr, indices, data).",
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
    if (array_type == nullptr) {
        array_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&array_spec));
        if (array_type == nullptr) return false;
    }
    for (PyMethodDef* def : {&flat_sdp_def, &flat_sdp_arrays_def, &svec_sdp_def, &stack_columns_def,
                             &moment_monomials_def, &moment_variables_def}) {
        PyRef function = PyRef::steal(PyCFunction_NewEx(def, nullptr, name.get()));
        if (!function || PyObject_SetAttrString(module, def->ml_name, function.get()) != 0) return false;
    }
    return true;
}

}  // namespace tessarin::py
