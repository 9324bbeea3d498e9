// get_relaxation.cpp: the entry point that builds a relaxation.
//
// The arguments are converted in signature order, then the problem is
// classified: the classes of the objective and of the constraints decide real-
// or complex-valued, the classes of the variables commutative or
// non-commutative. That choice is made here once; everything after it runs in
// build<M, C>() for one of the four instantiations.
#include <vector>

#include "args.hpp"
#include "common/log.hpp"
#include "conversions.hpp"
#include "module_tree.hpp"
#include "relaxation_values.hpp"
#include "running_build.hpp"
#include "signal_poll.hpp"
#include "values.hpp"

namespace tessarin::py {

namespace {

using tessarin::Status;

// Implements the Python function get_relaxation and a thread-count setter, and registers both on a
// module. get_relaxation copies the list and dict arguments under their locks into an Arguments
// record. It reads the remaining keyword values and infers real or complex coefficients from the
// classes of the objective and the constraints. It then sorts the variables by kind and hands
// everything to build<M, C>, which fills a RelaxationInput and runs set_relaxation without the
// interpreter lock. set_build_threads checks a count from 1 to 256 and swaps it into the
// process-wide moment-matrix build setting, returning the old count.
bool is_class(PyObject* value, ClassId id) { return PyObject_TypeCheck(value, class_type(id)); }

// The elements of a received list, read under the list's lock.
void snapshot_list(PyObject* list, std::vector<PyRef>& out) {
    // The lock keeps the size and the items consistent while they are copied, so later steps walk
    // this snapshot rather than a list another thread may change once the section ends.
    CriticalSection section(list);
    const Py_ssize_t size = PyList_GET_SIZE(list);
    out.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) out.push_back(PyRef::borrow(PyList_GET_ITEM(list, i)));
}

// The items of a received dict, in iteration order, read under its lock.
bool snapshot_dict(PyObject* dict, std::vector<std::pair<PyRef, PyRef>>& out) {
    // The flag is set inside the locked block but acted on after it, so the error is raised only
    // once the critical section has closed.
    bool changed = false;
    {
        CriticalSection section(dict);
        const Py_ssize_t size = PyDict_GET_SIZE(dict);
        out.reserve(static_cast<std::size_t>(size));
        Py_ssize_t position = 0;
        PyObject *key = nullptr, *value = nullptr;
        while (PyDict_Next(dict, &position, &key, &value)) out.emplace_back(PyRef::borrow(key), PyRef::borrow(value));
        // Both checks are needed: the dict's size now and the number of items actually collected
        // must each match the size read at the start. For example, a start size of 3 with 2 items
        // collected counts as changed.
        changed = PyDict_GET_SIZE(dict) != size || static_cast<Py_ssize_t>(out.size()) != size;
    }
    if (changed) {
        raise_internal_error("dictionary changed size during iteration");
        return false;
    }
    return true;
}

// Holds get_relaxation's arguments after conversion. The vectors hold snapshots, while objective
// points straight into the caller's argument array and is used only during the call. The default
// values are what an omitted keyword leaves in place.
struct Arguments {
    std::vector<PyRef> variables;
    std::uint8_t level = 0;
    PyObject* objective = nullptr;
    std::vector<std::pair<PyRef, PyRef>> substitutions;
    std::vector<PyRef> operator_constraints;
    std::vector<PyRef> moment_constraints;
    std::vector<PyRef> normalization_constraints;
    tessarin::RewritingStrategy strategy = tessarin::RewritingStrategy::Greedy;
    bool assume_real = false;
};

// "PythonRealCoefficientsCommutativePolynomial": the name of a class as the
// conversion errors of get_relaxation give it.
template <typename T>
std::string python_name() {
    return std::string("Python") + class_name(ClassOf<T>::id);
}

// The substitution map of a relaxation from the `substitutions` items.
template <typename M>
bool convert_substitutions(const std::vector<std::pair<PyRef, PyRef>>& items, tessarin::RewritingStrategy strategy,
                           tessarin::SubstitutionMap<M>& map) {
    TESSARIN_LOG(SdpRelaxation, Debug, "Converting substitutions.");
    // Rules are gathered in the dict's iteration order, and the map is built once from all of
    // them.
    std::vector<typename tessarin::SubstitutionMap<M>::Rule> rules;
    rules.reserve(items.size());
    for (std::size_t index = 0; index < items.size(); ++index) {
        M pattern, replacement;
        // If either side fails to convert, the pending error becomes a ValueError naming the index
        // only when clear_ordinary_error returns true. Otherwise the function returns false and
        // leaves that error as it is.
        if (!to_monomial(items[index].first.get(), pattern) || !to_monomial(items[index].second.get(), replacement)) {
            if (!clear_ordinary_error()) return false;
            raise_value_error(str_format("Couldn't convert substitution at index {} to a monomial.", index));
            return false;
        }
        // A rule that rewrites to the identity gives that identity the same moment matrix index as
        // the pattern it replaces.
        if (replacement.is_identity()) {
            TESSARIN_LOG(SdpRelaxation, Debug,
                         "Set the moment matrix index of the identity operator to the same one as {} in a "
                         "substitution constraint.",
                         pattern);
            replacement.set_moment_matrix_id(pattern.moment_matrix_id());
        }
        TESSARIN_LOG(SdpRelaxation, Trace, "Adding substitution at index {} to the substitutions ({} -> {}).", index,
                     pattern, replacement);
        rules.push_back({std::move(pattern), std::move(replacement)});
    }
    map = tessarin::SubstitutionMap<M>(std::move(rules));
    // Only the Greedy strategy has its rule set checked for termination here; other strategies
    // build the map without this check.
    if (strategy == tessarin::RewritingStrategy::Greedy) {
        auto terminating = tessarin::check_terminating(map);
        if (!terminating) {
            raise_error(terminating.error());
            return false;
        }
    }
    return true;
}

// One list of moment or normalization constraints into (polynomial, value)
// pairs: equalities keep the value in the coefficient type, inequalities take
// its real part (refusing a non-real value).
template <typename M, typename C>
bool convert_moment_constraints(const char* list, const char* target, const std::vector<PyRef>& constraints,
                                std::vector<std::pair<tessarin::Polynomial<M, C>, C>>& equalities,
                                std::vector<std::pair<tessarin::Polynomial<M, C>, double>>& inequalities) {
    for (std::size_t index = 0; index < constraints.size(); ++index) {
        // Both sides start as zero coefficients and are overwritten by to_constraint on success.
        tessarin::Constraint<M, C> constraint{C{}, C{}};
        if (!to_constraint(constraints[index].get(), constraint)) {
            if (!clear_ordinary_error()) return false;
            raise_value_error(str_format("Couldn't convert {} constraint at index {} into a {}.", list, index,
                                         python_name<tessarin::Constraint<M, C>>()));
            return false;
        }
        // The kind is read before the constraint is moved into into_poly_scalar_tuple, so the
        // moved-from object is never queried.
        const bool inequality = constraint.is_inequality();
        auto pair = tessarin::into_poly_scalar_tuple(std::move(constraint));
        if (!pair) {
            raise_error(pair.error());
            return false;
        }
        if (inequality) {
            TESSARIN_LOG(SdpRelaxation, Debug,
                         "Adding {} constraints at index {} to the {} constraints inequalities. ({} >= {})", list,
                         index, target, pair->first, pair->second);
            // Inequalities are stored with a double bound. A value that try_into_real rejects
            // stops the whole conversion with its error.
            auto value = tessarin::try_into_real(pair->second);
            if (!value) {
                raise_error(value.error());
                return false;
            }
            inequalities.emplace_back(std::move(pair->first), *value);
        } else {
            TESSARIN_LOG(SdpRelaxation, Debug,
                         "Adding {} constraints at index {} to the {} constraints equalities. ({} == {})", list, index,
                         target, pair->first, pair->second);
            equalities.emplace_back(std::move(pair->first), pair->second);
        }
    }
    return true;
}

// Converts the arguments for one family, monomial type M and coefficient type C, in a fixed order:
// substitutions, objective, operator constraints, moment constraints, then normalization
// constraints. The first failure returns nullptr with a Python error set, so a relaxation is built
// only when every conversion succeeds.
template <typename M, typename C>
PyObject* build(Arguments& arguments, std::vector<typename M::operator_type> variables) {
    tessarin::RelaxationInput<M, C> input;
    input.level = arguments.level;
    input.variables = std::move(variables);

    tessarin::SubstitutionMap<M> substitutions;
    // Substitutions come first, so a bad substitution is reported even when the objective is also
    // invalid.
    if (!convert_substitutions(arguments.substitutions, arguments.strategy, substitutions)) return nullptr;

    if constexpr (std::is_same_v<C, double>)
        TESSARIN_LOG(SdpRelaxation, Debug, "Setting real-valued relaxation.");
    else
        TESSARIN_LOG(SdpRelaxation, Debug, "Setting complex-valued relaxation.");
    // On a pending error, the same clear-then-replace pattern applies as in convert_substitutions.
    if (!to_polynomial(arguments.objective, input.objective)) {
        if (!clear_ordinary_error()) return nullptr;
        return raise_value_error(
            str_format("Couldn't convert objective polynomial to {}", python_name<tessarin::Polynomial<M, C>>()));
    }

    TESSARIN_LOG(SdpRelaxation, Debug, "Converting operator constraints.");
    for (std::size_t index = 0; index < arguments.operator_constraints.size(); ++index) {
        tessarin::Constraint<M, C> constraint{C{}, C{}};
        if (!to_constraint(arguments.operator_constraints[index].get(), constraint)) {
            if (!clear_ordinary_error()) return nullptr;
            const std::string name = python_name<tessarin::Constraint<M, C>>();
            return raise_value_error(str_format(
                "Couldn't convert operator constraint at index {} into a {}. Operator constraints must be {} "
                "instances built from `==`/`<=`/`>=` between operators/monomials/polynomials.",
                index, name, name));
        }
        // As in convert_moment_constraints, the kind is read before the move. Operator constraints
        // keep a single polynomial rather than a (polynomial, value) pair.
        const bool inequality = constraint.is_inequality();
        auto difference = tessarin::into_polynomial_diff(std::move(constraint));
        if (!difference) return raise_error(difference.error());
        if (inequality) {
            TESSARIN_LOG(SdpRelaxation, Debug, "Adding polynomial at index {} to the inequalities. ({})", index,
                         *difference);
            input.operator_inequalities.push_back(std::move(*difference));
        } else {
            TESSARIN_LOG(SdpRelaxation, Debug, "Adding polynomial at index {} to the equalities. ({})", index,
                         *difference);
            input.operator_equalities.push_back(std::move(*difference));
        }
    }

    TESSARIN_LOG(SdpRelaxation, Debug, "Converting moment constraints.");
    // The same word is passed twice: the first is used in error messages, the second in the log
    // line naming the target list.
    if (!convert_moment_constraints<M, C>("moment", "moment", arguments.moment_constraints, input.moment_equalities,
                                          input.moment_inequalities))
        return nullptr;
    TESSARIN_LOG(SdpRelaxation, Debug, "Converting normalization constraints.");
    if (!convert_moment_constraints<M, C>("normalization", "normalization", arguments.normalization_constraints,
                                          input.normalization_equalities, input.normalization_inequalities))
        return nullptr;

    TESSARIN_LOG(SdpRelaxation, Info, "Setting relaxation.");
    tessarin::SdpRelaxation<M, C> record;
    record.substitution_strategy = arguments.strategy;
    // The poll is created while the lock is still held, since creating it may fail and leave a
    // Python error set.
    auto poll = SignalPoll::make();
    if (!poll) return nullptr;
    // The status is declared outside the block, so RunningBuild and ReleasedGil are destroyed at
    // the closing brace before raise_error or wrap touch Python objects.
    Status status;
    {
        // Pure C++ from here on: other Python threads (another build among
        // them) run meanwhile; log records and signal checks take the lock back.
        // The build publishes its phase for the reporter of this thread.
        RunningBuild running;
        ReleasedGil released;
        // input and substitutions are moved into the build and not used again. record is filled in
        // place and wrapped only on success.
        status = tessarin::set_relaxation(record, std::move(input), std::move(substitutions), *poll);
    }
    if (!status) return raise_error(status.error());
    return wrap(std::move(record));
}

// Step 2: is the problem real-valued? Decided by classes alone.
bool classify_real(const Arguments& arguments, bool& real) {
    // With assume_real the function returns at once with real set to true, skipping every class
    // check, including those of the constraints.
    real = true;
    if (arguments.assume_real) return true;
    TESSARIN_LOG(SdpRelaxation, Info, "Checking whether the problem is real-valued.");
    PyObject* objective = arguments.objective;
    double ignored_real = 0;
    Complex64 ignored_complex;
    // A number convertible to a real scalar counts as real. Raised means probing left a Python
    // error, which is passed on unchanged.
    auto probe = probe_real(objective, ignored_real);
    if (probe == Probe::Raised) return false;
    // Operators and monomials carry no coefficients, so they never make the problem complex.
    if (probe == Probe::Converted || is_class(objective, ClassId::CommutativeOperator) ||
        is_class(objective, ClassId::NonCommutativeOperator) || is_class(objective, ClassId::CommutativeMonomial) ||
        is_class(objective, ClassId::NonCommutativeMonomial) ||
        is_class(objective, ClassId::RealCoefficientsCommutativePolynomial) ||
        is_class(objective, ClassId::RealCoefficientsNonCommutativePolynomial)) {
        real = true;
    } else if (is_class(objective, ClassId::ComplexCoefficientsCommutativePolynomial) ||
               is_class(objective, ClassId::ComplexCoefficientsNonCommutativePolynomial)) {
        real = false;
    } else {
        // Reached only for objectives that are none of the known classes, for example a complex
        // number. Anything that does not convert as complex either is refused here.
        probe = probe_complex(objective, ignored_complex);
        if (probe == Probe::Raised) return false;
        if (probe != Probe::Converted) {
            raise_value_error("Couldn't convert objective to a supported Polynomial");
            return false;
        }
        real = false;
    }
    // The three lists are scanned in this order, and error messages name the list and the index.
    const std::pair<const char*, const std::vector<PyRef>*> lists[] = {
        {"operator", &arguments.operator_constraints},
        {"moment", &arguments.moment_constraints},
        {"normalization", &arguments.normalization_constraints},
    };
    for (const auto& [name, list] : lists) {
        for (std::size_t index = 0; index < list->size(); ++index) {
            // Once real is false, each list's loop breaks at its first element, so later elements
            // are not class-checked here. For example, with a complex objective no constraint is
            // examined at all, and a bad one fails later in to_constraint inside build.
            if (!real) {
                TESSARIN_LOG(SdpRelaxation, Info, "The problem has been found to be complex-valued.");
                break;
            }
            PyObject* element = (*list)[index].get();
            if (is_class(element, ClassId::RealCoefficientsCommutativeConstraint) ||
                is_class(element, ClassId::RealCoefficientsNonCommutativeConstraint))
                continue;
            // The continue leads to the next iteration, where the check above ends the scan of
            // this list.
            if (is_class(element, ClassId::ComplexCoefficientsCommutativeConstraint) ||
                is_class(element, ClassId::ComplexCoefficientsNonCommutativeConstraint)) {
                real = false;
                continue;
            }
            raise_value_error(
                str_format("Couldn't convert the constraint at index {} of the {} constraints to a "
                           "supported constraint",
                           index, name));
            return false;
        }
    }
    return true;
}

// The order here fixes the indexes of values that get_relaxation reads: 0 to 2 for the first three
// names and 3 to 8 for the keyword-only ones.
constexpr Param kGetRelaxationParams[] = {
    {"variables"},
    {"level"},
    {"objective"},
    {"substitutions", ParamKind::KeywordOnly, false},
    {"operator_constraints", ParamKind::KeywordOnly, false},
    {"moment_constraints", ParamKind::KeywordOnly, false},
    {"normalization_constraints", ParamKind::KeywordOnly, false},
    {"substitution_strategy", ParamKind::KeywordOnly, false},
    {"assume_real", ParamKind::KeywordOnly, false},
};

// A keyword that was not passed arrives as nullptr, which is why each optional value is checked
// against nullptr before use.
PyObject* get_relaxation(PyObject* const* values) {
    Arguments arguments;
    // The cast error is raised first and then rewrapped with the parameter name, so the message
    // says which argument was wrong.
    auto fail_cast = [](PyObject* value, const char* kind, const char* name) -> PyObject* {
        raise_cast_error(value, kind);
        rewrap_argument_error(name);
        return nullptr;
    };
    // Only a real list is accepted for variables; any other sequence fails the cast.
    if (!PyList_Check(values[0])) return fail_cast(values[0], "list", "variables");
    snapshot_list(values[0], arguments.variables);
    if (!convert_argument("level", values[1], arguments.level, to_u8)) return nullptr;
    arguments.objective = values[2];
    // Passing None and omitting the keyword both mean no substitutions.
    if (values[3] != nullptr && values[3] != Py_None) {
        if (!PyDict_Check(values[3])) return fail_cast(values[3], "dict", "substitutions");
        if (!snapshot_dict(values[3], arguments.substitutions)) return nullptr;
    }
    const std::pair<const char*, std::vector<PyRef>*> lists[] = {
        {"operator_constraints", &arguments.operator_constraints},
        {"moment_constraints", &arguments.moment_constraints},
        {"normalization_constraints", &arguments.normalization_constraints},
    };
    // k maps to values 4, 5 and 6, matching the three constraint keywords in the parameter table.
    for (std::size_t k = 0; k < 3; ++k) {
        PyObject* value = values[4 + k];
        if (value == nullptr || value == Py_None) continue;
        if (!PyList_Check(value)) return fail_cast(value, "list", lists[k].first);
        snapshot_list(value, *lists[k].second);
    }
    // None is not accepted here; only leaving the keyword out keeps the default Greedy.
    if (values[7] != nullptr) {
        if (!is_class(values[7], ClassId::RewritingStrategy))
            return fail_cast(values[7], "RewritingStrategy", "substitution_strategy");
        arguments.strategy = value_of<tessarin::RewritingStrategy>(values[7]);
    }
    if (values[8] != nullptr && !convert_argument("assume_real", values[8], arguments.assume_real, to_bool))
        return nullptr;

    bool real = true;
    // Classification runs before the variables are inspected, so a constraint of an unsupported
    // class is reported ahead of a bad variable.
    if (!classify_real(arguments, real)) return nullptr;

    std::vector<tessarin::CommutativeOperator> commutative;
    std::vector<tessarin::NonCommutativeOperator> noncommutative;
    // Each variable must unwrap as one of the two operator kinds. Which vector fills up decides M.
    for (std::size_t index = 0; index < arguments.variables.size(); ++index) {
        PyObject* variable = arguments.variables[index].get();
        if (const auto* commutative_op = unwrap<tessarin::CommutativeOperator>(variable)) {
            commutative.push_back(*commutative_op);
        } else if (const auto* noncommutative_op = unwrap<tessarin::NonCommutativeOperator>(variable)) {
            noncommutative.push_back(*noncommutative_op);
        } else {
            return raise_value_error(str_format("Couldn't convert variable at index {} into a valid operator.", index));
        }
    }
    // A list holding both kinds raises NotImplementedError, not ValueError.
    if (!commutative.empty() && !noncommutative.empty()) {
        PyErr_SetString(PyExc_NotImplementedError,
                        "Hybrid polynomials are not handled yet, but both commutative and non-commutative "
                        "operators have been detected.");
        return nullptr;
    }
    if (commutative.empty() && noncommutative.empty()) return raise_value_error("Variables must be provided.");

    // with_family picks M from the commutative flag and C from real, with C being double when
    // real. Only the vector matching M is moved into build. For example, commutative variables
    // with a complex-coefficient objective lead to build with the commutative monomial type and a
    // non-double C.
    return with_family(!commutative.empty(), real, [&]<typename M, typename C>() {
        if constexpr (is_commutative_monomial<M>)
            return build<M, C>(arguments, std::move(commutative));
        else
            return build<M, C>(arguments, std::move(noncommutative));
    });
}

// The docstring opens with the signature line followed by "--" and a blank line, the CPython
// text-signature form that tools read as the signature.
constexpr FunctionSpec kGetRelaxation = {
    {"get_relaxation()", kGetRelaxationParams},
    get_relaxation,
    "get_relaxation",
    "get_relaxation(variables, level, objective, *, substitutions=None, operator_constraints=None, "
    "moment_constraints=None, normalization_constraints=None, substitution_strategy=..., assume_real=False)\n"
    "--\n\n"
    "Build the SDP relaxation of a polynomial optimisation problem.\n\n"
    "From a list of operator variables, a relaxation level and an objective polynomial, build\n"
    "the moment matrix of every moment matrix (party) and the localising matrices of the\n"
    "operator constraints at that level, and return a typed relaxation object: one of\n"
    "RealValuedCommutativeSdpRelaxation, ComplexValuedCommutativeSdpRelaxation,\n"
    "RealValuedNonCommutativeSdpRelaxation or ComplexValuedNonCommutativeSdpRelaxation,\n"
    "chosen by the kind of the variables and whether the problem is real- or complex-valued.\n\n"
    "Args:\n"
    "    variables: a list of CommutativeOperator or of NonCommutativeOperator instances\n"
    "        (mixing the two is not supported yet).\n"
    "    level: the relaxation level, 0 to 127.\n"
    "    objective: the polynomial to optimise (an operator, monomial, polynomial or number);\n"
    "        it must be hermitian.\n"
    "    substitutions: a dict mapping monomials to their replacements. Prefer substitutions\n"
    "        to equality constraints between monomials: they give smaller relaxations.\n"
    "    operator_constraints: operator-level equalities and inequalities, built with\n"
    "        comparisons such as ``op == 0`` or ``op >= 0``.\n"
    "    moment_constraints: moment-level constraints <polynomial> == value or\n"
    "        <polynomial> >= value.\n"
    "    normalization_constraints: constraints such as ``I_k == 0.5``; for each moment\n"
    "        matrix index k that none covers, the default <I_k> = 1 is added.\n"
    "    substitution_strategy: how the substitution rules are applied, a RewritingStrategy\n"
    "        (default RewritingStrategy.Greedy).\n"
    "    assume_real: set to True to skip the inference of real-valuedness, which speeds up\n"
    "        the first step when the problem is known to be real-valued.\n\n"
    "Errors:\n"
    "    ValueError: when the variable list is empty, when a variable is neither commutative\n"
    "        nor non-commutative, or when a polynomial cannot be converted to the inferred\n"
    "        coefficient type; also for every invalid input of the relaxation (a non-hermitian\n"
    "        objective, a constraint of another moment matrix, ...).\n"
    "    NotImplementedError: when commutative and non-commutative variables are mixed.\n",
};

// set_build_threads(threads, /): the threads that build one large moment
// matrix; returns the previous number.
PyObject* set_build_threads(PyObject* const* values) {
    PyObject* value = values[0];
    // bool is rejected on its own because it is a subclass of int, so True would otherwise be
    // accepted as 1.
    if (!PyLong_Check(value) || PyBool_Check(value)) {
        PyErr_Format(PyExc_TypeError, "set_build_threads() argument must be int, not %s", Py_TYPE(value)->tp_name);
        return nullptr;
    }
    int overflow = 0;
    // A value beyond the range of long sets overflow instead of raising. A result of -1 means
    // failure only when an error is also pending.
    const long threads = PyLong_AsLongAndOverflow(value, &overflow);
    if (threads == -1 && PyErr_Occurred()) return nullptr;
    // Overflow is reported as the same ValueError as an out-of-range count. For example, 0, 257
    // and 2**100 are all refused with this message.
    if (overflow != 0 || threads < 1 || threads > 256) {
        PyErr_SetString(PyExc_ValueError,
                        "set_build_threads() takes a number of threads from 1 to 256; use 1 to build on the "
                        "calling thread alone.");
        return nullptr;
    }
    // The old value is read before the new one is stored, so the caller gets back what was in
    // effect before this call.
    const unsigned previous = tessarin::moment_matrix_detail::build_threads();
    tessarin::moment_matrix_detail::set_build_threads(static_cast<unsigned>(threads));
    return PyLong_FromUnsignedLong(previous);
}

// A single positional-only parameter, matching the "/" in the docstring signature.
constexpr Param kSetBuildThreadsParams[] = {{"threads", ParamKind::PositionalOnly}};

constexpr FunctionSpec kSetBuildThreads = {
    {"set_build_threads()", kSetBuildThreadsParams},
    set_build_threads,
    "set_build_threads",
    "set_build_threads(threads, /)\n"
    "--\n\n"
    "Set how many threads build one large moment matrix, and return the previous number.\n\n"
    "With more than one thread, the rows of a large moment matrix of commuting parties are\n"
    "split across that many threads; the relaxation is the same for every number. The\n"
    "setting holds for the whole process; the default is 1. Builds run without the\n"
    "interpreter lock either way, so relaxations built in several Python threads run side\n"
    "by side.",
};

// get_relaxation, then set_build_threads: an attribute of the module that
// stays out of its __all__ (which names exactly the specified surface);
// tessarin.relaxations re-exports it.
constexpr FunctionRow kFunctions[] = {
    function_row<kGetRelaxation>(Listing::All),
    function_row<kSetBuildThreads>(Listing::Attribute),
};

}  // namespace

// Adds both rows of kFunctions to the given module under the name "tessarin.relaxations" and
// returns whether add_functions succeeded.
bool register_get_relaxation(PyObject* module) { return add_functions(module, "tessarin.relaxations", kFunctions); }

}  // namespace tessarin::py
