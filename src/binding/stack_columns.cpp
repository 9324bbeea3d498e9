// stack_columns.cpp: the blocks and rows of an SDP stacked into a solver's
// matrix.
//
// relaxations._stack_columns(columns, pieces) stacks compressed-column
// matrices and block views (block_view.hpp) one below the other, writing the
// terms of the views in the compressed-column form of conic solvers
// (stack_columns, relaxations/flat_export.hpp): the matrix that SCS takes, or
// one block alone. The work runs without the interpreter lock; the result's
// arrays are the core's vectors, handed over without a copy.
#include <array>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "args.hpp"
#include "block_view.hpp"
#include "module_tree.hpp"

namespace tessarin::py {

namespace {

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

// ---------------------------------------------------------------------------
// Stacking

// _stack_columns(columns, pieces, /)
PyObject* stack_columns_entry(PyObject* const* values) {
    const Py_ssize_t columns = PyLong_AsSsize_t(values[0]);
    if (columns == -1 && PyErr_Occurred()) return nullptr;
    if (columns < 0) return raise_value_error("_stack_columns(): the number of columns must not be negative");
    PyRef items = PyRef::steal(PySequence_Fast(values[1], "_stack_columns() needs a sequence of pieces"));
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
        if (!p.open(indptr, 4, "indptr") || !i.open(indices, 4, "indices") || !d.open(data, 8, "data")) return nullptr;
        if (p.count() != columns + 1 || i.count() != d.count())
            return raise_value_error(
                "_stack_columns(): a piece needs columns + 1 indptr values and as many indices as data");
        piece.indptr = static_cast<const std::int32_t*>(p.data());
        piece.indices = static_cast<const std::int32_t*>(i.data());
        piece.data = static_cast<const double*>(d.data());
        piece.nnz = static_cast<std::size_t>(i.count());
    }
    std::optional<tessarin::Result<tessarin::CompressedColumns>> stacked;
    {
        // The buffers and the views stay held (alive and unresized) while the lock is released.
        ReleasedGil released;
        try {
            stacked = tessarin::stack_columns(pieces, static_cast<std::size_t>(columns));
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {  // more columns than a vector holds
        }
    }
    if (!stacked) return PyErr_NoMemory();
    if (!*stacked) return raise_value_error(std::string("_stack_columns(): ") + stacked->error().message);
    PyRef indptr = PyRef::steal(array_of(std::move((*stacked)->indptr)));
    if (!indptr) return nullptr;
    PyRef indices = PyRef::steal(array_of(std::move((*stacked)->indices)));
    if (!indices) return nullptr;
    PyRef data = PyRef::steal(array_of(std::move((*stacked)->data)));
    if (!data) return nullptr;
    return PyTuple_Pack(3, indptr.get(), indices.get(), data.get());
}

constexpr Param kStackParams[] = {{"columns", ParamKind::PositionalOnly}, {"pieces", ParamKind::PositionalOnly}};

constexpr FunctionSpec kStackColumns = {
    {"_stack_columns()", kStackParams},
    stack_columns_entry,
    "_stack_columns",
    "_stack_columns(columns, pieces, /)\n--\n\n"
    "Compressed-column matrices and block views stacked one below the other:\n"
    "pieces of (rows, row_offset, scale, indptr, indices, data) or (rows,\n"
    "row_offset, scale, view); a view's terms are its upper triangle row by row,\n"
    "off-diagonal coefficients times sqrt 2. Returns (indptr, indices, data).",
};

constexpr FunctionRow kFunctions[] = {function_row<kStackColumns>(Listing::Attribute)};

}  // namespace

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

bool register_stack_columns(PyObject* module) {
    if (array_type == nullptr &&
        (array_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&array_spec))) == nullptr)
        return false;
    if (block_view_type == nullptr &&
        (block_view_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&block_view_spec))) == nullptr)
        return false;
    return add_functions(module, "tessarin.relaxations", kFunctions);
}

}  // namespace tessarin::py
