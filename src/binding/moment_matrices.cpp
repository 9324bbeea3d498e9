// moment_matrices.cpp: the four moment-matrix classes.
//
// An object holds its own copy of one moment (or localising) matrix and no
// substitution rules, so its lookups take adjoints as they stand.
#include <cstring>
#include <optional>
#include <vector>

#include "args.hpp"
#include "conversions.hpp"
#include "module_tree.hpp"
#include "relaxation_values.hpp"
#include "relaxations/evaluation.hpp"
#include "values.hpp"

namespace tessarin::py {

namespace {

template <typename M, typename C>
using Matrix = tessarin::MomentMatrix<M, C>;

template <typename M, typename C>
PyObject* matrix_subscript(PyObject* self, PyObject* key) {
    return guarded([&]() -> PyObject* {
        M monomial;
        if (!to_monomial(key, monomial)) return nullptr;
        const auto positions = tessarin::positions_of(value_of<Matrix<M, C>>(self), monomial);
        if (!positions) return raise_error(positions.error());
        return position_triple(*positions, value_of<Matrix<M, C>>(self).size());
    });
}

// `key in matrix` answers like indexing: true when matrix[key] would find the
// monomial (as itself or through its adjoint). A key that does not convert to
// a monomial is not in the matrix.
template <typename M, typename C>
int matrix_contains(PyObject* self, PyObject* key) {
    return guarded<int>(-1, [&]() -> int {
        M monomial;
        if (!to_monomial(key, monomial)) return clear_ordinary_error() ? 0 : -1;
        return tessarin::positions_of(value_of<Matrix<M, C>>(self), monomial) ? 1 : 0;
    });
}

template <typename M, typename C>
PyObject* matrix_size(PyObject* self, void*) {
    return PyLong_FromSize_t(value_of<Matrix<M, C>>(self).size());
}

template <typename M, typename C>
PyObject* matrix_get_canonical(PyObject* self, PyObject* const* args) {
    const auto* monomial = unwrap_argument<M>("monomial", args[0]);
    if (monomial == nullptr) return nullptr;
    static const tessarin::SubstitutionMap<M> no_rules;
    auto canonical =
        tessarin::get_canonical(value_of<Matrix<M, C>>(self), *monomial, tessarin::RewritingStrategy::None, no_rules);
    if (!canonical) return raise_error(canonical.error());
    PyRef found = PyRef::steal(wrap(std::move(canonical->monomial)));
    if (!found) return nullptr;
    return Py_BuildValue("(ONN)", found.get(), to_python(canonical->found_as_adjoint),
                         to_python(canonical->real_valued));
}

template <typename M, typename C>
PyObject* matrix_export(PyObject* self, PyObject* const*) {
    return export_matrix(value_of<Matrix<M, C>>(self));
}

constexpr Param kMonomialParams[] = {{"monomial"}};

template <typename M, typename C>
const MethodDef matrix_methods[] = {
    {"get_canonical", matrix_get_canonical<M, C>,
     "get_canonical($self, monomial)\n--\n\n"
     "Return ``(canonical, found_as_adjoint, real_valued)``: the monomial under which\n"
     "``monomial`` is recorded (itself or its adjoint), whether it was found through its\n"
     "adjoint, and whether that moment is real-valued. Raises ValueError when neither the\n"
     "monomial nor its adjoint is in the matrix.",
     kMonomialParams},
    {"as_row_col_data_format", matrix_export<M, C>, "as_row_col_data_format($self)\n--\n\n"},
};

template <typename M, typename C>
const PyGetSetDef matrix_getsets[] = {
    {"size", matrix_size<M, C>, nullptr, "The number of rows (and columns) of the matrix.", nullptr},
};

template <typename M, typename C>
bool add_matrix_class(PyObject* module) {
    ClassSpec spec{
        ClassOf<Matrix<M, C>>::id,
        sizeof(Holder<Matrix<M, C>>),
        Py_TPFLAGS_MAPPING,
        {
            {Py_tp_dealloc, reinterpret_cast<void*>(holder_dealloc<Matrix<M, C>>)},
            {Py_mp_subscript, reinterpret_cast<void*>(matrix_subscript<M, C>)},
            {Py_sq_contains, reinterpret_cast<void*>(matrix_contains<M, C>)},
        },
        matrix_methods<M, C>,
        matrix_getsets<M, C>,
    };
    return add_class(module, spec);
}

}  // namespace

namespace {

// The int objects of row and column indices and the float or complex objects
// of coefficients are immutable: one export shares them between positions
// (a moment matrix has n^2 positions but n indices and, mostly, one
// coefficient), which saves an allocation per element.
template <typename C>
class ExportCache {
   public:
    explicit ExportCache(std::size_t size) : indices_(size) {}

    PyObject* index(std::uint32_t i) {
        if (i >= indices_.size()) return PyLong_FromUnsignedLong(i);
        PyRef& cached = indices_[i];
        if (!cached) cached = PyRef::steal(PyLong_FromUnsignedLong(i));
        return Py_XNewRef(cached.get());
    }

    PyObject* coefficient(const C& value) {
        if (!last_ || std::memcmp(&last_value_, &value, sizeof(C)) != 0) {
            last_ = PyRef::steal(to_python(value));
            last_value_ = value;
        }
        return Py_XNewRef(last_.get());
    }

   private:
    std::vector<PyRef> indices_;
    PyRef last_;
    C last_value_{};
};

// Lists and tuples that hold only numbers (or other such objects) cannot be
// part of a reference cycle: the collector need not walk them, so an export
// leaves no deferred collection behind. (The tuples are immutable; the lists
// are fresh and belong to the caller.)
inline PyObject* untracked(PyObject* object) {
    if (object != nullptr && PyObject_GC_IsTracked(object)) PyObject_GC_UnTrack(object);
    return object;
}

template <typename C>
PyObject* position_triple(const tessarin::PositionMap<C>& positions, ExportCache<C>& cache) {
    const auto n = static_cast<Py_ssize_t>(positions.size());
    PyRef rows = PyRef::steal(PyList_New(n));
    PyRef columns = PyRef::steal(PyList_New(n));
    PyRef data = PyRef::steal(PyList_New(n));
    if (!rows || !columns || !data) return nullptr;
    const tessarin::Place* places = positions.places();
    const C* coefficients = positions.coefficients();
    // Every coefficient 1 (a moment matrix): one object for all.
    PyRef one;
    if (coefficients == nullptr) {
        one = PyRef::steal(cache.coefficient(tessarin::one<C>()));
        if (!one) return nullptr;
    }
    for (Py_ssize_t k = 0; k < n; ++k) {
        const auto& place = places[k];
        PyObject* row = cache.index(place.row);
        PyObject* column = cache.index(place.column);
        PyObject* coefficient = coefficients == nullptr ? Py_NewRef(one.get()) : cache.coefficient(coefficients[k]);
        if (row == nullptr || column == nullptr || coefficient == nullptr) {
            Py_XDECREF(row);
            Py_XDECREF(column);
            Py_XDECREF(coefficient);
            return nullptr;
        }
        PyList_SET_ITEM(rows.get(), k, row);
        PyList_SET_ITEM(columns.get(), k, column);
        PyList_SET_ITEM(data.get(), k, coefficient);
    }
    untracked(rows.get());
    untracked(columns.get());
    untracked(data.get());
    return untracked(PyTuple_Pack(3, rows.get(), columns.get(), data.get()));
}

}  // namespace

template <typename C>
PyObject* position_triple(const tessarin::PositionMap<C>& positions, std::size_t size) {
    ExportCache<C> cache(size);
    return position_triple(positions, cache);
}

// Pauses the cyclic garbage collector while an export allocates its millions
// of lists and tuples (none of which can form a cycle): otherwise every few
// hundred allocations trigger a collection that walks them all again.
class GcPause {
   public:
    GcPause() : was_enabled_(PyGC_Disable()) {}
    ~GcPause() {
        if (was_enabled_) PyGC_Enable();
    }

   private:
    int was_enabled_;
};

template <typename M, typename C>
PyObject* export_matrix(const tessarin::MomentMatrix<M, C>& matrix) {
    GcPause pause;
    PyRef result = PyRef::steal(PyDict_New());
    if (!result) return nullptr;
    ExportCache<C> cache(matrix.size());
    // Signals (Ctrl-C) are checked every few thousand positions.
    std::size_t since_check = 0;
    for (const auto& entry : matrix.entries()) {
        since_check += entry.positions.size() + entry.adjoint_positions.size() + 1;
        if (since_check >= 4096) {
            since_check = 0;
            if (PyErr_CheckSignals() < 0) return nullptr;
        }
        PyRef key = PyRef::steal(wrap(entry.monomial));
        PyRef positions = PyRef::steal(position_triple(entry.positions, cache));
        PyRef adjoint =
            entry.has_adjoint ? PyRef::steal(position_triple(entry.adjoint_positions, cache)) : PyRef::borrow(Py_None);
        if (!key || !positions || !adjoint) return nullptr;
        PyRef pair = PyRef::steal(untracked(PyTuple_Pack(2, positions.get(), adjoint.get())));
        if (!pair || PyDict_SetItem(result.get(), key.get(), pair.get()) < 0) return nullptr;
    }
    return result.release();
}

#define TESSARIN_EXPORT_MATRIX(M, C) template PyObject* export_matrix(const tessarin::MomentMatrix<M, C>&);
TESSARIN_FOR_EACH_FAMILY(TESSARIN_EXPORT_MATRIX)
#undef TESSARIN_EXPORT_MATRIX

bool register_moment_matrix_classes(PyObject* module) {
    return for_each_family([&]<typename M, typename C>() { return add_matrix_class<M, C>(module); });
}

}  // namespace tessarin::py
