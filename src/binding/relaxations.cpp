// relaxations.cpp: the four relaxation classes and their methods.
//
// A relaxation object owns one filled relaxation record and never changes it.
// Every property builds new Python objects from the record at each access.
#include <map>
#include <optional>

#include "args.hpp"
#include "conversions.hpp"
#include "module_tree.hpp"
#include "relaxation_values.hpp"
#include "relaxations/evaluation.hpp"
#include "values.hpp"

namespace tessarin::py {

namespace {

// Short aliases for the record and polynomial types of one family.
template <typename M, typename C>
using Record = tessarin::SdpRelaxation<M, C>;
template <typename M, typename C>
using Poly = tessarin::Polynomial<M, C>;

// The record a relaxation object holds. The object never changes it, so getters only read it.
template <typename M, typename C>
const Record<M, C>& record_of(PyObject* self) {
    return value_of<Record<M, C>>(self);
}

// A dict from moment matrix id to what `convert` makes of each value.
template <typename Map, typename Convert>
PyObject* id_dict(const Map& map, Convert&& convert) {
    // Iterates in the map's own order, which becomes the dict's insertion order.
    PyRef result = PyRef::steal(PyDict_New());
    if (!result) return nullptr;
    for (const auto& [id, value] : map) {
        PyRef key = PyRef::steal(PyLong_FromLong(id));
        // Both references are created before the check, so whichever succeeded is released by its
        // PyRef when either failed.
        PyRef item = PyRef::steal(convert(value));
        if (!key || !item || PyDict_SetItem(result.get(), key.get(), item.get()) < 0) return nullptr;
    }
    return result.release();
}

// A list of what `convert` makes of each element.
template <typename Vector, typename Convert>
PyObject* list_of(const Vector& values, Convert&& convert) {
    // PyList_New pre-sizes the list with empty slots. PyList_SET_ITEM steals each new reference
    // into its slot, and a list abandoned halfway is released with its remaining empty slots.
    PyRef result = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
    if (!result) return nullptr;
    Py_ssize_t k = 0;
    for (const auto& value : values) {
        PyObject* item = convert(value);
        if (item == nullptr) return nullptr;
        PyList_SET_ITEM(result.get(), k++, item);
    }
    return result.release();
}

// Copies the value so the wrapper owns its own object and the record is left untouched.
template <typename T>
PyObject* wrap_copy(const T& value) {
    return wrap(T(value));
}

template <typename M, typename C>
PyObject* get_is_real(PyObject*, void*) {
    // Real-valued exactly when the coefficient type is double.
    return to_python(std::is_same_v<C, double>);
}

template <typename M, typename C>
PyObject* get_objective(PyObject* self, void*) {
    return guarded([&] { return wrap_copy(record_of<M, C>(self).objective); });
}

// A getter of a record field that maps moment matrix ids to lists of values
// (polynomials, monomials or matrices): a dict of lists of new objects.
template <typename M, typename C, auto Field>
PyObject* get_id_lists(PyObject* self, void*) {
    return guarded([&] {
        return id_dict(record_of<M, C>(self).*Field, [](const auto& values) {
            return list_of(values, [](const auto& value) { return wrap_copy(value); });
        });
    });
}

template <typename M, typename C>
PyObject* get_moment_matrices(PyObject* self, void*) {
    return guarded(
        [&] { return id_dict(record_of<M, C>(self).moment_matrices, [](const auto& m) { return wrap_copy(m); }); });
}

// Each pair becomes a 2-tuple. PyTuple_Pack takes its own references, and the PyRefs then drop
// theirs.
template <typename Pairs>
PyObject* pair_list(const Pairs& pairs) {
    return list_of(pairs, [](const auto& pair) -> PyObject* {
        PyRef polynomial = PyRef::steal(wrap_copy(pair.first));
        PyRef value = PyRef::steal(to_python(pair.second));
        if (!polynomial || !value) return nullptr;
        return PyTuple_Pack(2, polynomial.get(), value.get());
    });
}

template <typename M, typename C>
PyObject* get_moment_equalities(PyObject* self, void*) {
    return guarded([&] { return pair_list(record_of<M, C>(self).moment_equalities); });
}

template <typename M, typename C>
PyObject* get_moment_inequalities(PyObject* self, void*) {
    return guarded([&] { return pair_list(record_of<M, C>(self).moment_inequalities); });
}

// The block sizes of every step of term sparsity: a list per step of lists
// per matrix of sizes; empty for a relaxation not split into blocks.
template <typename M, typename C>
PyObject* get_term_sparsity_steps(PyObject* self, void*) {
    // Three nested lists. For example, one step with sizes {{3, 2}, {1}} gives [[[3, 2], [1]]].
    return guarded([&] {
        return list_of(record_of<M, C>(self).term_sparsity_steps, [](const tessarin::TermSparsityStep& step) {
            return list_of(step.sizes, [](const std::vector<std::uint32_t>& sizes) {
                return list_of(sizes, [](std::uint32_t size) { return PyLong_FromUnsignedLong(size); });
            });
        });
    });
}

// ---------------------------------------------------------------------------
// rewrite(mon_or_poly)

// A relaxation built from normal forms (relax) reads a monomial through its
// normal form under its polynomial rules: a monomial when that is one
// monomial with coefficient 1, else a polynomial of the relaxation's
// coefficients (0, a phase times a monomial, several terms).
template <typename M, typename C>
PyObject* relaxation_rewrite(PyObject* self, PyObject* const* values) {
    // The argument is tried first as a monomial, then as a polynomial.
    const auto& record = record_of<M, C>(self);
    M monomial;
    if (to_monomial(values[0], monomial)) {
        // When the record carries rules, a monomial is read through its normal form. Without
        // rules, the substitution strategy and substitutions are used.
        if (record.rules) {
            auto form = tessarin::rewrite_by_rules(record, monomial);
            if (!form) return raise_error(form.error());
            // For example, x*y reducing to 1·z returns the monomial z. Reducing to 2·z, -z or an
            // empty form returns a polynomial.
            if (form->size() == 1 && form->terms()[0].coefficient == tessarin::one<C>())
                return wrap(M(form->terms()[0].monomial));
            return wrap(std::move(*form));
        }
        auto rewritten = tessarin::rewrite(monomial, record.substitution_strategy, record.substitutions);
        if (!rewritten) return raise_error(rewritten.error());
        return wrap(std::move(*rewritten));
    }
    // The monomial conversion failed. Its error is cleared so the polynomial conversion can be
    // tried; when clearing reports false, the pending error is passed on.
    if (!clear_ordinary_error()) return nullptr;
    Poly<M, C> polynomial;
    if (!to_polynomial(values[0], polynomial)) return nullptr;
    // A polynomial argument always goes through rewrite_by_rules, whether or not the record has
    // rules.
    auto rewritten = tessarin::rewrite_by_rules(record, polynomial);
    if (!rewritten) return raise_error(rewritten.error());
    return wrap(std::move(*rewritten));
}

// ---------------------------------------------------------------------------
// Moment-level evaluation

// The outcome of one term: a value, or the exception it raised.
struct Outcome {
    // Holds the product or running sum when the term succeeded; it is empty when error is set.
    PyRef value;
    PyRef error;  // a normalised exception; set when the term failed

    // Takes the pending exception into the outcome and leaves none set.
    static Outcome failed_with_pending() { return {PyRef(), PyRef::steal(fetch_error())}; }
    // Turns a library Failure into a Python exception and fetches it at once. Library and Python
    // failures are then stored the same way.
    static Outcome failed_with(const tessarin::Failure& failure) {
        raise_error(failure);
        return failed_with_pending();
    }
};

template <typename M, typename C>
PyObject* relaxation_change_variables(PyObject* self, PyObject* const* values) {
    // unwrap_argument returns nullptr with an error naming the polynomial parameter when the
    // object is not this family's polynomial.
    const auto* polynomial = unwrap_argument<Poly<M, C>>("polynomial", values[0]);
    if (polynomial == nullptr) return nullptr;
    PyObject* mapping = values[1];
    if (!PyDict_Check(mapping)) {
        raise_cast_error(mapping, "dict");
        rewrap_argument_error("mapping");
        return nullptr;
    }
    if (polynomial->empty()) return raise_value_error("Can't replace the Zero polynomial.");
    const auto& record = record_of<M, C>(self);

    // Every term is read through the record once, giving a moment or an error for each. Index k is
    // also used to name the polynomial's own monomial in the missing-key message.
    const auto moment_terms = tessarin::moment_terms(record, *polynomial);
    std::optional<Outcome> result;
    for (std::size_t k = 0; k < moment_terms.size(); ++k) {
        Outcome term = [&]() -> Outcome {
            const auto& read = moment_terms[k];
            if (!read) return Outcome::failed_with(read.error());
            PyRef key = PyRef::steal(wrap(read->moment));
            if (!key) return Outcome::failed_with_pending();
            // The reference is borrowed. It is taken into a PyRef before any Python code, such as
            // conj, can run and drop the dict entry.
            PyObject* found = PyDict_GetItemWithError(mapping, key.get());  // borrowed
            if (found == nullptr) {
                // A lookup error that clear_ordinary_error clears is reported as a missing key.
                // Any other error is kept as it is.
                if (PyErr_Occurred() && !clear_ordinary_error()) return Outcome::failed_with_pending();
                return Outcome::failed_with(tessarin::Failure{
                    tessarin::ErrorKind::Value,
                    str_format("Couldn't find monomial {} in the provided mapping.", polynomial->terms()[k].monomial)});
            }
            PyRef value = PyRef::borrow(found);
            // The term stands for the adjoint of a stored complex moment, so the image's conj()
            // result is used instead of the image.
            if (read->conjugate) {
                value = PyRef::steal(PyObject_CallMethod(value.get(), "conj", nullptr));
                if (!value) return Outcome::failed_with_pending();
            }
            PyRef coefficient = PyRef::steal(to_python(read->coefficient));
            if (!coefficient) return Outcome::failed_with_pending();
            PyRef product = PyRef::steal(PyNumber_Multiply(value.get(), coefficient.get()));
            if (!product) return Outcome::failed_with_pending();
            return Outcome{std::move(product), PyRef()};
        }();
        // The first outcome becomes result even when it failed. After a failure, result never
        // changes, so the first error wins. Later terms are still computed, then discarded.
        if (!result) {
            result = std::move(term);
        } else if (!result->error) {
            if (term.error) {
                result = std::move(term);
            } else {
                PyRef sum = PyRef::steal(PyNumber_Add(result->value.get(), term.value.get()));
                // A failed addition replaces the running sum with that exception. Later terms then
                // leave it untouched.
                result = sum ? Outcome{std::move(sum), PyRef()} : Outcome::failed_with_pending();
            }
        }
    }
    if (result->error) {
        // Hands the stored exception back to the interpreter as the pending one.
        restore_error(result->error.release());
        return nullptr;
    }
    return result->value.release();
}

// The linear forms of the real and imaginary parts of a moment polynomial:
// for each canonical moment mu = p + i q, (a, b) with Re = sum a p + b q and
// (c, d) with Im = sum c p + d q; b and d are None for a real-valued moment.
template <typename M, typename C>
PyObject* relaxation_split(PyObject* self, PyObject* const* values) {
    const auto* polynomial = unwrap_argument<Poly<M, C>>("polynomial", values[0]);
    if (polynomial == nullptr) return nullptr;
    // A polynomial whose terms cannot be read as moments fails here with the library's error.
    auto parts = tessarin::split_into_real_and_imaginary_parts(record_of<M, C>(self), *polynomial);
    if (!parts) return raise_error(parts.error());
    // Each linear form is (first value, optional second value). A missing second value becomes
    // None in the tuple.
    auto to_dict = [](const std::map<M, tessarin::LinearForm>& part) -> PyObject* {
        PyRef result = PyRef::steal(PyDict_New());
        if (!result) return nullptr;
        for (const auto& [mu, form] : part) {
            PyRef key = PyRef::steal(wrap(mu));
            PyRef value = form.second ? PyRef::steal(Py_BuildValue("(dd)", form.first, *form.second))
                                      : PyRef::steal(Py_BuildValue("(dO)", form.first, Py_None));
            if (!key || !value || PyDict_SetItem(result.get(), key.get(), value.get()) < 0) return nullptr;
        }
        return result.release();
    };
    PyRef real = PyRef::steal(to_dict(parts->real));
    PyRef imaginary = PyRef::steal(to_dict(parts->imaginary));
    if (!real || !imaginary) return nullptr;
    // An empty imaginary part is returned as None. The new reference to None replaces the empty
    // dict, which is released.
    if (PyDict_GET_SIZE(imaginary.get()) == 0) imaginary = PyRef::borrow(Py_None);
    return PyTuple_Pack(2, real.get(), imaginary.get());
}

// The parameter lists for change_variables, split_into_real_and_imaginary_parts and rewrite.
constexpr Param kPolynomialMappingParams[] = {{"polynomial"}, {"mapping"}};
constexpr Param kPolynomialParams[] = {{"polynomial"}};
constexpr Param kMonOrPolyParams[] = {{"mon_or_poly"}};

// The three methods are the same for all four families, instantiated per monomial and coefficient
// type.
template <typename M, typename C>
const MethodDef relaxation_methods[] = {
    {"change_variables", relaxation_change_variables<M, C>,
     "change_variables($self, polynomial, mapping)\n--\n\n"
     "Evaluate a polynomial of moments with Python objects.\n\n"
     "Every monomial of ``polynomial`` is replaced by the canonical monomial under which the\n"
     "moment matrix records it; its image in ``mapping`` (a dict keyed by canonical monomials)\n"
     "is multiplied by the coefficient and the terms are summed with the objects' own ``*``\n"
     "and ``+``. A term that stands for the adjoint of a complex moment uses the image's\n"
     "``conj()``. Raises ValueError for the zero polynomial, a monomial without a moment, or\n"
     "a canonical monomial missing from ``mapping``.",
     kPolynomialMappingParams},
    {"split_into_real_and_imaginary_parts", relaxation_split<M, C>,
     "split_into_real_and_imaginary_parts($self, polynomial)\n--\n\n"
     "Split a polynomial of moments into the linear forms of its real and imaginary parts.\n\n"
     "Writing the moment of each canonical monomial mu as p_mu + i q_mu, returns\n"
     "``(real, imaginary)`` where ``real`` maps mu to ``(a, b)`` and ``imaginary`` maps mu to\n"
     "``(c, d)`` with Re(P) = sum(a p_mu + b q_mu) and Im(P) = sum(c p_mu + d q_mu); a second\n"
     "value of None counts as 0. A real-valued moment has no imaginary part q_mu: its second\n"
     "values are None, and a term c mu on it adds Re(c) to its real part and Im(c) to its\n"
     "imaginary part. Entries that vanish are left out, and ``imaginary`` is None when it is\n"
     "empty, i.e. when the polynomial evaluates to a real number for all moment values. The\n"
     "coefficients serve to read dual values of moment constraints off an SDP solver.",
     kPolynomialParams},
    {"rewrite", relaxation_rewrite<M, C>, "rewrite($self, mon_or_poly)\n--\n\n", kMonOrPolyParams},
};

// All setters are null, so every property is read-only. Each access rebuilds its Python objects
// from the record.
template <typename M, typename C>
const PyGetSetDef relaxation_getsets[] = {
    {"is_real", get_is_real<M, C>, nullptr, nullptr, nullptr},
    {"objective", get_objective<M, C>, nullptr, nullptr, nullptr},
    {"equalities", get_id_lists<M, C, &Record<M, C>::equalities>, nullptr, nullptr, nullptr},
    {"inequalities", get_id_lists<M, C, &Record<M, C>::inequalities>, nullptr, nullptr, nullptr},
    {"generating_sets", get_id_lists<M, C, &Record<M, C>::generating_sets>, nullptr,
     "Dictionary of all generating sets\n\nEach element corresponds to a unique moment matrix index.", nullptr},
    {"moment_matrices", get_moment_matrices<M, C>, nullptr,
     "Dictionary of all moment matrices.\n\nEach element corresponds to a unique moment matrix index.", nullptr},
    {"moment_equalities", get_moment_equalities<M, C>, nullptr,
     "The moment equality constraints: a list of ``(polynomial, value)`` pairs, each encoding\n"
     "<polynomial> = value.",
     nullptr},
    {"moment_inequalities", get_moment_inequalities<M, C>, nullptr,
     "The moment inequality constraints: a list of ``(polynomial, value)`` pairs, each encoding\n"
     "<polynomial> >= value.",
     nullptr},
    {"localising_moment_matrices_equalities", get_id_lists<M, C, &Record<M, C>::localising_moment_matrices_equalities>,
     nullptr,
     "The localising moment matrices of the equality constraints, with the same structure as\n"
     "``localising_moment_matrices_inequalities``.",
     nullptr},
    {"localising_moment_matrices_inequalities",
     get_id_lists<M, C, &Record<M, C>::localising_moment_matrices_inequalities>, nullptr,
     "The localising moment matrices of the inequality constraints, in a dictionary keyed by\n"
     "the moment matrix identifier they belong to; each value is the list of the localising\n"
     "matrices of the operator inequalities of that moment matrix, in constraint order.",
     nullptr},
    {"term_sparsity_steps", get_term_sparsity_steps<M, C>, nullptr,
     "The block sizes of every step of term sparsity, for a relaxation that ``relax`` split\n"
     "into blocks (``term_sparsity`` or ``sign_symmetries``): one list per step of the\n"
     "iteration up to the one asked for (one step with sign symmetries alone), each a list\n"
     "per matrix of the sizes of its blocks, the moment matrices first, then the localising\n"
     "matrices of the operator equalities and of the inequalities. Empty for any other\n"
     "relaxation. The notebook display of the relaxation counts them by size per step.",
     nullptr},
};

// Py_TPFLAGS_BASETYPE lets Python code subclass the relaxation classes. The dealloc slot is the
// holder's deallocator for this record type.
template <typename M, typename C>
bool add_relaxation_class(PyObject* module) {
    ClassSpec spec{
        ClassOf<Record<M, C>>::id,
        sizeof(Holder<Record<M, C>>),
        Py_TPFLAGS_BASETYPE,
        {
            {Py_tp_dealloc, reinterpret_cast<void*>(holder_dealloc<Record<M, C>>)},
        },
        relaxation_methods<M, C>,
        relaxation_getsets<M, C>,
    };
    return add_class(module, spec);
}

}  // namespace

// Adds one relaxation class per family, returning false at the first add_relaxation_class that
// fails.
bool register_relaxation_classes(PyObject* module) {
    return for_each_family([&]<typename M, typename C>() { return add_relaxation_class<M, C>(module); });
}

}  // namespace tessarin::py

namespace tessarin::py {

// Declared here so register_relaxations can call it.
bool register_normal_form_functions(PyObject* module);

// The relaxations module: the constraint classes, the moment-matrix classes,
// the relaxation classes, then get_relaxation (and the private entry points
// of relax and normal_form).
bool register_relaxations(PyObject* module) {
    // Registration runs in the listed order. The first step that returns false ends it, and the
    // steps after it are not registered.
    return register_constraint_classes(module) && register_moment_matrix_classes(module) &&
           register_relaxation_classes(module) && register_get_relaxation(module) && register_stack_columns(module) &&
           register_flat_export(module) && register_normal_form_functions(module);
}

}  // namespace tessarin::py
