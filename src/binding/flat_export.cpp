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
// relaxations._sdp_blocks(relaxation) gives the positive semidefinite blocks
// as views of the core's storage (relaxations/flat_export.hpp, SvecSource: no
// copy, nothing per position):
//
//   (variable_count, first_variables, moment_matrices, inequalities, equalities)
//
// first_variables: None when the variable of the k-th moment is k (every
// moment real-valued and numbered once), else as in _flat_sdp; moment_matrices:
// tuple of (id, dim, positions, view, flat); inequalities: tuple of (id, index,
// dim, positions, view, flat); view: a _BlockView, or None for a block that is
// not real symmetric, and then flat (the form of _flat_sdp_arrays) is given
// instead of None; positions: the number of positions of the matrix (both
// triangles); equalities: tuple of (id, index, flat).
//
// relaxations._stack_columns(columns, pieces) stacks compressed-column
// matrices and views one below the other, writing the terms of the views in
// the compressed-column form of conic solvers (stack_columns): the matrix that
// SCS takes, or one block alone.
//
// relaxations._flat_sdp_arrays(relaxation) is the same without the monomials
// (the hand-off of tessarin.solve, which needs no object per moment), imag
// None when zero throughout; relaxations._moment_monomials(relaxation) gives
// the monomials when they are wanted, and relaxations._moment_variables(
// relaxation, monomials) the variables of a few.
#include <array>
#include <cstring>
#include <optional>
#include <stdexcept>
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

// A PSD block read in place from the core's storage (SvecSource), for
// _stack_columns. It holds a shared reference to the storage, which is
// immutable.
struct BlockViewObject {
    PyObject_HEAD tessarin::SvecSource* source;
};

PyTypeObject* block_view_type = nullptr;

void block_view_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    delete reinterpret_cast<BlockViewObject*>(self)->source;
    type->tp_free(self);
    Py_DECREF(type);
}

PyType_Slot block_view_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(block_view_dealloc)},
    {Py_tp_doc, const_cast<char*>("A block of a relaxation's SDP, read in place by _stack_columns.")},
    {0, nullptr},
};

PyType_Spec block_view_spec = {
    "tessarin.relaxations._BlockView",
    sizeof(BlockViewObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    block_view_slots,
};

// Takes over `source`.
PyObject* block_view_of(tessarin::SvecSource&& source) {
    auto* view = PyObject_New(BlockViewObject, block_view_type);
    if (view == nullptr) return nullptr;
    view->source = nullptr;
    try {
        view->source = new tessarin::SvecSource(std::move(source));
    } catch (const std::bad_alloc&) {
        Py_DECREF(view);
        return PyErr_NoMemory();
    }
    return reinterpret_cast<PyObject*>(view);
}

// A block for _sdp_blocks: its view, or its flat form when it has none.
struct BlockItem {
    int id;
    std::size_t index;
    std::uint32_t dim;
    std::size_t positions;
    std::optional<tessarin::SvecSource> source;
    tessarin::FlatMatrix flat;
};

template <typename M, typename C>
PyObject* sdp_blocks(const tessarin::SdpRelaxation<M, C>& record) {
    std::vector<BlockItem> moment_matrices, inequalities;
    std::vector<Flattened> equalities;
    std::optional<tessarin::Failure> failure;
    std::optional<tessarin::VariableLayout<M, C>> layout;  // for the blocks without a view, made when needed
    std::vector<std::uint32_t> first_variables;
    bool identity = true;
    std::uint64_t variable_count = 0;
    using Matrix = tessarin::MomentMatrix<M, C>;
    // The record is immutable: the export runs without the GIL.
    Py_BEGIN_ALLOW_THREADS try {
        const tessarin::VariableNumbering<M, C> numbering(record.moment_matrices);
        variable_count = numbering.count();
        identity = numbering.identity();
        auto flat_of = [&](const Matrix& matrix) -> std::optional<tessarin::FlatMatrix> {
            if (!layout) layout = tessarin::variable_layout(record.moment_matrices);
            auto flat = tessarin::flatten(matrix, record.moment_matrices, *layout, true);
            if (!flat) {
                failure = flat.error();
                return std::nullopt;
            }
            return std::move(*flat);
        };
        auto item_of = [&](const Matrix& matrix, int id, std::size_t index, std::vector<BlockItem>& out) {
            auto source = tessarin::svec_source(matrix, record.moment_matrices, numbering);
            if (!source) {
                failure = source.error();
                return;
            }
            BlockItem item{id,
                           index,
                           static_cast<std::uint32_t>(matrix.size()),
                           matrix.storage().places.size(),
                           std::move(*source),
                           {}};
            if (!item.source) {
                auto flat = flat_of(matrix);
                if (!flat) return;
                item.flat = std::move(*flat);
            }
            out.push_back(std::move(item));
        };
        for (const auto& [id, matrix] : record.moment_matrices) {
            if (failure) break;
            item_of(matrix, static_cast<int>(id), 0, moment_matrices);
        }
        for (const auto& [id, matrices] : record.localising_moment_matrices_inequalities)
            for (std::size_t k = 0; k < matrices.size() && !failure; ++k)
                item_of(matrices[k], static_cast<int>(id), k, inequalities);
        for (const auto& [id, matrices] : record.localising_moment_matrices_equalities) {
            for (std::size_t k = 0; k < matrices.size() && !failure; ++k) {
                auto flat = flat_of(matrices[k]);
                if (flat) equalities.push_back({static_cast<int>(id), k, std::move(*flat)});
            }
        }
        if (!failure && !identity) {
            if (!layout) layout = tessarin::variable_layout(record.moment_matrices);
            for (const auto& [id, matrix] : record.moment_matrices) {
                const auto& starts = layout->first_variable.at(id);
                const auto& owns = layout->owns_variable.at(id);
                for (std::size_t e = 0; e < matrix.entry_count(); ++e)
                    if (owns[e] != 0) first_variables.push_back(starts[e]);
            }
        }
    } catch (const std::bad_alloc&) {
        failure = tessarin::Failure{tessarin::ErrorKind::Value, {}};
    } catch (const std::length_error&) {  // more than a vector holds
        failure = tessarin::Failure{tessarin::ErrorKind::Value, {}};
    }
    Py_END_ALLOW_THREADS if (failure) {
        if (failure->message.empty()) return PyErr_NoMemory();
        return raise_value_error(failure->message);
    }

    PyRef firsts = PyRef::steal(identity ? Py_NewRef(Py_None) : buffer_of(first_variables));
    if (!firsts) return nullptr;
    auto tuple_of = [](std::vector<BlockItem>& items, bool with_index) -> PyObject* {
        PyRef result = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
        if (!result) return nullptr;
        Py_ssize_t at = 0;
        for (auto& item : items) {
            PyRef view = PyRef::steal(item.source ? block_view_of(std::move(*item.source)) : Py_NewRef(Py_None));
            if (!view) return nullptr;
            PyRef flat = PyRef::steal(item.source ? Py_NewRef(Py_None) : flat_tuple(item.flat, true));
            if (!flat) return nullptr;
            const auto positions = static_cast<Py_ssize_t>(item.positions);
            PyObject* entry =
                with_index ? Py_BuildValue("(inInOO)", item.id, static_cast<Py_ssize_t>(item.index),
                                           static_cast<unsigned int>(item.dim), positions, view.get(), flat.get())
                           : Py_BuildValue("(iInOO)", item.id, static_cast<unsigned int>(item.dim), positions,
                                           view.get(), flat.get());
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
    return Py_BuildValue("(KOOOO)", static_cast<unsigned long long>(variable_count), firsts.get(), matrices.get(),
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
        std::vector<PyRef> held;
        for (Py_ssize_t k = 0; k < count; ++k) {
            PyObject* item = PySequence_Fast_GET_ITEM(items.get(), k);
            PyObject *indptr = nullptr, *indices = nullptr, *data = nullptr;
            long long rows, offset;
            double scale;
            const bool parsed =
                PyTuple_Check(item) &&
                (PyTuple_GET_SIZE(item) == 4
                     ? PyArg_ParseTuple(item, "LLdO!", &rows, &offset, &scale, block_view_type, &indptr) != 0
                     : PyArg_ParseTuple(item, "LLdOOO", &rows, &offset, &scale, &indptr, &indices, &data) != 0);
            if (!parsed) {
                if (!PyErr_Occurred() || PyErr_ExceptionMatches(PyExc_TypeError)) {
                    PyErr_Clear();
                    PyErr_SetString(PyExc_TypeError,
                                    "_stack_columns(): each piece is a tuple (rows, row_offset, scale, indptr, "
                                    "indices, data) or (rows, row_offset, scale, view)");
                }
                return nullptr;
            }
            auto& piece = pieces[static_cast<std::size_t>(k)];
            piece.rows = rows;
            piece.row_offset = offset;
            piece.scale = scale;
            if (indices == nullptr) {
                piece.source = reinterpret_cast<BlockViewObject*>(indptr)->source;
                held.push_back(PyRef::borrow(indptr));  // alive whatever becomes of the sequence
                continue;
            }
            auto& [p, i, d] = views[static_cast<std::size_t>(k)];
            if (!p.open(indptr, 4, "indptr") || !i.open(indices, 4, "indices") || !d.open(data, 8, "data"))
                return nullptr;
            if (p.count() != columns + 1 || i.count() != d.count())
                return raise_value_error(
                    "_stack_columns(): a piece needs columns + 1 indptr values and as many indices as data");
            piece.indptr = static_cast<const std::int32_t*>(p.data());
            piece.indices = static_cast<const std::int32_t*>(i.data());
            piece.data = static_cast<const double*>(d.data());
            piece.nnz = static_cast<std::size_t>(i.count());
        }
        std::optional<tessarin::Result<tessarin::CompressedColumns>> stacked;
        // The buffers and the views stay held (alive and unresized) while the GIL is released.
        Py_BEGIN_ALLOW_THREADS try {
            stacked = tessarin::stack_columns(pieces, static_cast<std::size_t>(columns));
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {  // more columns than a vector holds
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

PyObject* sdp_blocks_entry(PyObject*, PyObject* relaxation) {
    return with_record(relaxation, [](const auto& record) { return sdp_blocks(record); });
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

PyMethodDef sdp_blocks_def = {
    "_sdp_blocks",
    sdp_blocks_entry,
    METH_O,
    "_sdp_blocks(relaxation, /)\n--\n\n"
    "The positive semidefinite blocks of a relaxation's SDP as views of the\n"
    "extension's storage, for _stack_columns: (variable_count, first_variables,\n"
    "moment_matrices, inequalities, equalities).",
};

PyMethodDef stack_columns_def = {
    "_stack_columns",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(stack_columns_entry)),
    METH_FASTCALL,
    "_stack_columns(columns, pieces, /)\n--\n\n"
    "Compressed-column matrices and block views stacked one below the other:\n"
    "pieces of (rows, row_offset, scale, indptr, indices, data) or (rows,\n"
    "row_offset, scale, view); a view's terms are its upper triangle row by row,\n"
    "off-diagonal coefficients times sqrt 2. Returns (indptr, indices, data).",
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
    if (block_view_type == nullptr) {
        block_view_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&block_view_spec));
        if (block_view_type == nullptr) return false;
    }
    for (PyMethodDef* def : {&flat_sdp_def, &flat_sdp_arrays_def, &sdp_blocks_def, &stack_columns_def,
                             &moment_monomials_def, &moment_variables_def}) {
        PyRef function = PyRef::steal(PyCFunction_NewEx(def, nullptr, name.get()));
        if (!function || PyObject_SetAttrString(module, def->ml_name, function.get()) != 0) return false;
    }
    return true;
}

}  // namespace tessarin::py
