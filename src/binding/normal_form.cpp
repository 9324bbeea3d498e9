// normal_form.cpp: the entry points behind tessarin.relaxations.relax and
// normal_form.
//
// Both are private functions of the relaxations module, called by the Python
// wrappers with arguments already put in shape there:
//
//   _build_relaxation(commutative, complex, rules, matrices, objective,
//                     operator_constraints, moment_constraints[, scaled],
//                     *, keep_zero_coefficients=False)
//   _normal_form(commutative, complex, rules, polynomial)
//   _build_sparse_relaxation(commutative, complex, rules, matrices, objective,
//                            operator_constraints, moment_constraints,
//                            extension, step, sign_symmetries,
//                            *, keep_zero_coefficients=False)
//   _build_progress(thread)
//
// rules: a list of (pattern, replacement) pairs; matrices: a list of
// (key, moment matrix id, blocks[, variables]), each block a list of factor
// lists of monomials, the variables those the caller gave for the matrix. Everything is converted into core values
// first; the build runs in the core (relaxations/normal_form_relaxation.hpp) and its record becomes an instance of one
// of the four relaxation classes.
#include <utility>
#include <vector>

#include "args.hpp"
#include "conversions.hpp"
#include "module_tree.hpp"
#include "polynomials/normal_form_bound.hpp"
#include "polynomials/polynomial_rules.hpp"
#include "relaxation_values.hpp"
#include "relaxations/evaluation.hpp"
#include "relaxations/normal_form_relaxation.hpp"
#include "relaxations/sparsity.hpp"
#include "relaxations/term_sparse_relaxation.hpp"
#include "running_build.hpp"
#include "signal_poll.hpp"
#include "values.hpp"

namespace tessarin::py {

namespace {

// The items of a list or tuple; TypeError naming `what` otherwise.
bool items_of(PyObject* value, const char* what, std::vector<PyRef>& out) {
    // Only lists and tuples pass; any other iterable, such as a generator or a str, is refused
    // here with a TypeError naming what, before PySequence_Fast could accept it.
    if (!PyList_Check(value) && !PyTuple_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be a list or a tuple, not %.200s", what, Py_TYPE(value)->tp_name);
        return false;
    }
    PyRef fast = PyRef::steal(PySequence_Fast(value, what));
    if (!fast) return false;
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(fast.get());
    // out is cleared first, so a vector reused across calls (build reuses constraints for both
    // constraint lists) holds only this sequence's items.
    out.clear();
    out.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) out.push_back(PyRef::borrow(PySequence_Fast_GET_ITEM(fast.get(), i)));
    return true;
}

template <typename M, typename C>
bool convert_polynomial(PyObject* value, tessarin::Polynomial<M, C>& out, const std::string& what) {
    // When to_polynomial fails and clear_ordinary_error returns false, the pending error is left
    // as it is and passed up; otherwise it is replaced by a ValueError naming what.
    if (to_polynomial(value, out)) return true;
    if (!clear_ordinary_error()) return false;
    raise_value_error(str_format("Couldn't convert {} to a polynomial of the relaxation's kind.", what));
    return false;
}

template <typename M, typename C>
bool convert_rules(PyObject* value, tessarin::PolynomialRules<M, C>& rules) {
    using Poly = tessarin::Polynomial<M, C>;
    std::vector<PyRef> pairs;
    if (!items_of(value, "rules", pairs)) return false;
    // index counts the rules from 0 and is only used to name the failing rule in error messages.
    for (std::size_t index = 0; index < pairs.size(); ++index) {
        std::vector<PyRef> pair;
        if (!items_of(pairs[index].get(), "a rule", pair)) return false;
        // Any other length, such as (p,) or (p, r, x), is refused with a ValueError.
        if (pair.size() != 2) return raise_value_error("A rule must be a (pattern, replacement) pair."), false;
        M pattern;
        if (!to_monomial(pair[0].get(), pattern)) {
            // As in convert_polynomial, an error clear_ordinary_error does not clear is passed up
            // unchanged instead of being reworded.
            if (!clear_ordinary_error()) return false;
            raise_value_error(str_format(
                "Couldn't convert the pattern of the rule at index {} to a monomial: a pattern is an operator or a "
                "monomial.",
                index));
            return false;
        }
        Poly replacement;
        if (!convert_polynomial(pair[1].get(), replacement,
                                str_format("the replacement of the rule at index {}", index)))
            return false;
        // Scalars stand for multiples of the pattern's identity; exact zeros are no terms.
        typename Poly::Terms terms;
        // term is taken by value, so its monomial can be given the pattern's moment matrix id
        // before it is moved into terms.
        for (auto term : replacement.terms()) {
            if (tessarin::is_exact_zero(term.coefficient)) continue;
            if (term.monomial.is_identity()) term.monomial.set_moment_matrix_id(pattern.moment_matrix_id());
            terms.push_back(std::move(term));
        }
        // A status error from rules.insert is raised and conversion stops at that rule; the rules
        // inserted before it stay in rules.
        auto status = rules.insert(std::move(pattern), Poly::from_terms(std::move(terms)));
        if (!status) return raise_error(status.error()), false;
    }
    return true;
}

template <typename M>
bool convert_matrices(PyObject* value, std::vector<tessarin::GeneratingBlocks<M>>& out, std::vector<M>& variables) {
    std::vector<PyRef> specs;
    if (!items_of(value, "matrices", specs)) return false;
    for (const auto& spec : specs) {
        std::vector<PyRef> parts;
        if (!items_of(spec.get(), "a moment matrix", parts)) return false;
        // A spec of 3 parts is (key, id, blocks); a 4th part, when present, holds the variables
        // for that matrix.
        if (parts.size() != 3 && parts.size() != 4)
            return raise_value_error("A moment matrix is a (key, id, blocks[, variables]) tuple."), false;
        tessarin::GeneratingBlocks<M> blocks;
        std::uint8_t key = 0, id = 0;
        // key and id are read into 8-bit fields through to_u8, with the argument name in any
        // error.
        if (!convert_argument("key", parts[0].get(), key, to_u8) || !convert_argument("id", parts[1].get(), id, to_u8))
            return false;
        blocks.key = key;
        blocks.id = id;
        std::vector<PyRef> block_list;
        if (!items_of(parts[2].get(), "blocks", block_list)) return false;
        // Blocks nest three deep: each block is a list of factor sets, each factor set a list of
        // monomials, giving one vector of vectors of M per block.
        for (const auto& block : block_list) {
            std::vector<PyRef> factor_lists;
            if (!items_of(block.get(), "a block", factor_lists)) return false;
            std::vector<std::vector<M>> factors;
            for (const auto& factor_list : factor_lists) {
                std::vector<PyRef> monomials;
                if (!items_of(factor_list.get(), "a factor set", monomials)) return false;
                std::vector<M> set;
                for (const auto& monomial : monomials) {
                    M m;
                    // Unlike rule patterns, a failed monomial conversion here keeps its own error
                    // with no index added.
                    if (!to_monomial(monomial.get(), m)) return false;
                    set.push_back(std::move(m));
                }
                factors.push_back(std::move(set));
            }
            blocks.blocks.push_back(std::move(factors));
        }
        // The variables of every matrix are appended to one shared vector in matrix order, so
        // input.variables collects those of all matrices given with a 4th part.
        if (parts.size() == 4) {
            std::vector<PyRef> given;
            if (!items_of(parts[3].get(), "variables", given)) return false;
            for (const auto& variable : given) {
                M m;
                if (!to_monomial(variable.get(), m)) return false;
                variables.push_back(std::move(m));
            }
        }
        out.push_back(std::move(blocks));
    }
    return true;
}

// Term sparsity and sign symmetries (relaxations/term_sparse_relaxation.hpp):
// values[7] the extension ("block", "chordal" or None), values[8] the step,
// values[9] whether to split by sign symmetries. Returns (relaxation, steps),
// steps a list per step of lists per matrix of block sizes.
PyObject* sparse_result(PyObject* relaxation, const std::vector<tessarin::TermSparsityStep>& steps) {
    // relaxation is stolen at once, so it is released on every early return; a null relaxation (a
    // failed wrap) returns null straight away.
    PyRef owned = PyRef::steal(relaxation);
    if (!owned) return nullptr;
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return nullptr;
    // The nesting is steps, then matrices, then block sizes: two steps over one matrix with blocks
    // 3, 2 and then 2, 2, 1 give [[[3, 2]], [[2, 2, 1]]].
    for (const auto& step : steps) {
        PyRef matrices = PyRef::steal(PyList_New(0));
        // Each inner list is appended before it is filled; the outer list holds a reference to the
        // same list object, so later appends show up there.
        if (!matrices || PyList_Append(list.get(), matrices.get()) < 0) return nullptr;
        for (const auto& sizes : step.sizes) {
            PyRef row = PyRef::steal(PyList_New(0));
            if (!row || PyList_Append(matrices.get(), row.get()) < 0) return nullptr;
            for (auto size : sizes) {
                PyRef number = PyRef::steal(PyLong_FromUnsignedLong(size));
                if (!number || PyList_Append(row.get(), number.get()) < 0) return nullptr;
            }
        }
    }
    // PyTuple_Pack takes its own references, so owned and list may drop theirs when the function
    // returns.
    return PyTuple_Pack(2, owned.get(), list.get());
}

bool convert_sparsity(PyObject* const* values, tessarin::TermSparsityOptions& options) {
    // None selects no chordal extension; otherwise only the strings "block" and "chordal" are
    // accepted.
    if (values[7] == Py_None) {
        options.extension = tessarin::ChordalExtension::None;
    } else {
        const char* text = PyUnicode_Check(values[7]) ? PyUnicode_AsUTF8(values[7]) : nullptr;
        if (text == nullptr) {
            // PyUnicode_AsUTF8 can fail with its own error set, so a TypeError is set only when no
            // error is pending, that is, when the value was not a str.
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "extension must be a str or None");
            return false;
        }
        const std::string name = text;
        if (name == "block") {
            options.extension = tessarin::ChordalExtension::Block;
        } else if (name == "chordal") {
            options.extension = tessarin::ChordalExtension::Chordal;
        } else {
            raise_value_error(str_format("Unknown chordal extension {}: use \"block\" or \"chordal\".", name));
            return false;
        }
    }
    const long step = PyLong_AsLong(values[8]);
    // -1 with an error set means the value could not be read as a C long, and that error is passed
    // up.
    if (step == -1 && PyErr_Occurred()) return false;
    // Step must lie in 1..1000: 0 and 1001 are both refused before the cast to unsigned.
    if (step < 1 || step > 1000)
        return raise_value_error("The step of term sparsity must be between 1 and 1000."), false;
    options.step = static_cast<unsigned>(step);
    // The last sparsity argument, values[9], sets options.sign_symmetries through to_bool.
    return convert_argument("sign_symmetries", values[9], options.sign_symmetries, to_bool);
}

template <typename M, typename C, bool Sparse = false>
PyObject* build(PyObject* const* values) {
    // options stays at its defaults for the dense build, which reads values[7] as scaled rather
    // than as an extension.
    tessarin::TermSparsityOptions options;
    if constexpr (Sparse) {
        if (!convert_sparsity(values, options)) return nullptr;
    }
    tessarin::PolynomialRules<M, C> rules;
    // Rules are converted before the matrices and the objective, so a bad rule is reported before
    // any other bad argument.
    if (!convert_rules(values[2], rules)) return nullptr;
    tessarin::NormalFormInput<M, C> input;
    if (!convert_matrices(values[3], input.matrices, input.variables)) return nullptr;
    if constexpr (!Sparse) {
        // values[7] is null when scaled was not passed, and input.scaled_cells then keeps its
        // default.
        if (values[7] != nullptr && !convert_argument("scaled", values[7], input.scaled_cells, to_bool)) return nullptr;
    }
    // The keyword-only keep_zero_coefficients follows the other arguments.
    if (PyObject* keep = values[Sparse ? 10 : 8]; keep != nullptr) {
        // The keep_zero_coefficients slot is values[10] in the sparse build and values[8] in the
        // dense one, matching the two parameter tables below.
        if (!convert_argument("keep_zero_coefficients", keep, input.keep_zero_coefficients, to_bool)) return nullptr;
    }
    if (!convert_polynomial(values[4], input.objective, "the objective")) return nullptr;

    std::vector<PyRef> constraints;
    if (!items_of(values[5], "operator_constraints", constraints)) return nullptr;
    for (std::size_t index = 0; index < constraints.size(); ++index) {
        // The constraint starts from two default C values as a placeholder until to_constraint
        // fills it.
        tessarin::Constraint<M, C> constraint{C{}, C{}};
        if (!to_constraint(constraints[index].get(), constraint)) {
            if (!clear_ordinary_error()) return nullptr;
            return raise_value_error(
                str_format("Couldn't convert the operator constraint at index {}: operator constraints are built with "
                           "`==`, `>=` or `<=` between operators, monomials and polynomials.",
                           index));
        }
        // The inequality flag is read before the constraint is moved into into_polynomial_diff,
        // after which it cannot be queried.
        const bool inequality = constraint.is_inequality();
        // An operator constraint becomes one polynomial (the difference of its sides), filed as an
        // equality or an inequality by the saved flag.
        auto difference = tessarin::into_polynomial_diff(std::move(constraint));
        if (!difference) return raise_error(difference.error());
        (inequality ? input.operator_inequalities : input.operator_equalities).push_back(std::move(*difference));
    }
    // The same vector is reused; items_of clears it before it takes the moment constraints.
    if (!items_of(values[6], "moment_constraints", constraints)) return nullptr;
    for (std::size_t index = 0; index < constraints.size(); ++index) {
        tessarin::Constraint<M, C> constraint{C{}, C{}};
        if (!to_constraint(constraints[index].get(), constraint)) {
            if (!clear_ordinary_error()) return nullptr;
            return raise_value_error(str_format(
                "Couldn't convert the moment constraint at index {}: moment constraints are built with `==`, "
                "`>=` or `<=` between polynomials and numbers.",
                index));
        }
        const bool inequality = constraint.is_inequality();
        // A moment constraint becomes a (polynomial, scalar) pair; equalities keep the scalar as
        // C.
        auto pair = tessarin::into_poly_scalar_tuple(std::move(constraint));
        if (!pair) return raise_error(pair.error());
        if (inequality) {
            // Inequality bounds must be real; when try_into_real cannot give one, its error is
            // raised.
            auto value = tessarin::try_into_real(pair->second);
            if (!value) return raise_error(value.error());
            input.moment_inequalities.emplace_back(std::move(pair->first), *value);
        } else {
            input.moment_equalities.emplace_back(std::move(pair->first), pair->second);
        }
    }

    // The normal forms of the objective and constraints that cannot fit are
    // refused before any work.
    auto fits = tessarin::check_normal_form_fits(input.objective, rules);
    // Once fits holds an error, later checks are skipped, so the first failure found is raised, in
    // the order objective, operator equalities, operator inequalities, moment equalities, moment
    // inequalities.
    auto check = [&](const tessarin::Polynomial<M, C>& p) {
        if (fits) fits = tessarin::check_normal_form_fits(p, rules);
    };
    for (const auto& p : input.operator_equalities) check(p);
    for (const auto& p : input.operator_inequalities) check(p);
    for (const auto& pair : input.moment_equalities) check(pair.first);
    for (const auto& pair : input.moment_inequalities) check(pair.first);
    if (!fits) return raise_error(fits.error());

    tessarin::SdpRelaxation<M, C> record;
    // SignalPoll::make can fail with an error set; the build is not started then.
    auto poll = SignalPoll::make();
    if (!poll) return nullptr;
    tessarin::Status status;
    {
        // Pure C++: other Python threads run meanwhile, the reporter of this
        // call reading the phase that the build publishes.
        RunningBuild running;
        // RunningBuild is declared before ReleasedGil, so it is destroyed after it: the GIL is
        // taken back before the running build is left, and the build stays visible to
        // _build_progress for all of its run.
        ReleasedGil released;
        // input is moved into the build and not touched afterwards; rules and options are passed
        // separately.
        if constexpr (Sparse)
            status = tessarin::build_term_sparse_relaxation(record, std::move(input), rules, options, *poll);
        else
            status = tessarin::build_normal_form_relaxation(record, std::move(input), rules, *poll);
    }
    if (!status) return raise_error(status.error());
    if constexpr (Sparse) {
        // The steps are copied out before record is moved into wrap, since a moved-from record may
        // no longer hold them; a failed wrap reaches sparse_result as null.
        const auto steps = record.term_sparsity_steps;
        return sparse_result(wrap(std::move(record)), steps);
    }
    return wrap(std::move(record));
}

template <typename M, typename C>
PyObject* normal_form(PyObject* const* values) {
    tessarin::PolynomialRules<M, C> rules;
    // values[2] holds the rules and values[3] the polynomial, following the commutative and
    // complex flags.
    if (!convert_rules(values[2], rules)) return nullptr;
    tessarin::Polynomial<M, C> polynomial;
    if (!convert_polynomial(values[3], polynomial, "the polynomial")) return nullptr;
    // A result that cannot fit is refused before any work.
    if (auto fits = tessarin::check_normal_form_fits(polynomial, rules); !fits) return raise_error(fits.error());
    auto poll = SignalPoll::make();
    if (!poll) return nullptr;
    // The rewriting is bounded by kMaxRuleSubstitutions and can be stopped through the poll, which
    // checks for Ctrl-C.
    tessarin::NormalForms<M, C> forms(rules, tessarin::kMaxRuleSubstitutions, tessarin::InterruptRef(*poll));
    // result starts as an empty polynomial and is overwritten inside the GIL-free scope; only
    // forms.of runs there, since conversion and wrap need the GIL.
    tessarin::Result<tessarin::Polynomial<M, C>> result = tessarin::Polynomial<M, C>();
    {
        // Pure C++: other Python threads run meanwhile; Ctrl-C is polled.
        ReleasedGil released;
        result = forms.of(polynomial);
    }
    if (!result) return raise_error(result.error());
    return wrap(std::move(*result));
}

// The cliques of a chordal extension of the correlative sparsity pattern:
// values[2] the variables, values[3] a list of supports, each a list of
// polynomials whose operators must share a clique. Returns lists of variable
// positions.
template <typename M, typename C>
PyObject* sparsity_cliques(PyObject* const* values) {
    using Op = typename M::operator_type;
    std::vector<PyRef> variables;
    if (!items_of(values[2], "variables", variables)) return nullptr;
    std::vector<std::uint64_t> words;  // packed operator and adjoint per variable
    for (std::size_t index = 0; index < variables.size(); ++index) {
        // unwrap returns null for anything that is not an Op, and the ValueError names the
        // variable's index.
        const Op* op = unwrap<Op>(variables[index].get());
        if (op == nullptr) {
            return raise_value_error(str_format("Couldn't convert variable at index {} into a valid operator.", index));
        }
        words.push_back(op->packed());
    }
    // A linear scan matches a word against each variable or its adjoint, so both map to one
    // position; words.size() is the not-found mark. With variables [x0, x1], x1's adjoint gives 1
    // and an unlisted operator gives 2.
    auto variable_of = [&](std::uint64_t word) -> std::uint32_t {
        for (std::uint32_t k = 0; k < words.size(); ++k) {
            const Op op = Op::from_packed(words[k]);
            if (words[k] == word || op.adjoint().packed() == word) return k;
        }
        return static_cast<std::uint32_t>(words.size());
    };
    std::vector<PyRef> groups;
    if (!items_of(values[3], "supports", groups)) return nullptr;
    std::vector<std::vector<std::uint32_t>> supports;
    for (const auto& group : groups) {
        std::vector<PyRef> members;
        if (!items_of(group.get(), "a support", members)) return nullptr;
        // The set drops repeated operators from the support's polynomials, but an operator and its
        // adjoint are two words, so a support can list one position twice.
        std::set<std::uint64_t> ops;
        for (const auto& member : members) {
            tessarin::Polynomial<M, C> p;
            if (!convert_polynomial(member.get(), p, "a polynomial of the problem")) return nullptr;
            // collect_operators adds the operators of every term's monomial into ops.
            for (const auto& term : p.terms()) tessarin::normal_form_detail::collect_operators(term.monomial, ops);
        }
        std::vector<std::uint32_t> support;
        for (auto word : ops) {
            const auto k = variable_of(word);
            // The not-found mark from variable_of means an operator of the problem is missing from
            // the variables, and the ValueError names it.
            if (k == words.size()) {
                return raise_value_error(
                    str_format("The problem has the operator {} which is not among the variables: list every variable.",
                               Op::from_packed(word)));
            }
            support.push_back(k);
        }
        supports.push_back(std::move(support));
    }
    // chordal_cliques works on one vertex per variable with the supports as groups, and each
    // clique comes back as positions into variables.
    auto cliques = tessarin::chordal_cliques(static_cast<std::uint32_t>(words.size()), supports);
    PyRef result = PyRef::steal(PyList_New(0));
    if (!result) return nullptr;
    for (const auto& clique : cliques) {
        PyRef list = PyRef::steal(PyList_New(0));
        if (!list) return nullptr;
        for (auto k : clique) {
            PyRef number = PyRef::steal(PyLong_FromUnsignedLong(k));
            if (!number || PyList_Append(list.get(), number.get()) < 0) return nullptr;
        }
        if (PyList_Append(result.get(), list.get()) < 0) return nullptr;
    }
    // release hands the new reference to the caller, so result does not drop it.
    return result.release();
}

// Dispatch on the (commutative, complex) flags in values[0], values[1].
template <typename F>
PyObject* dispatch(PyObject* const* values, F&& call) {
    bool commutative = false, complex_valued = false;
    // Both flags are converted before dispatch; with_family is then given commutative and real,
    // the negation of complex.
    if (!convert_argument("commutative", values[0], commutative, to_bool) ||
        !convert_argument("complex", values[1], complex_valued, to_bool))
        return nullptr;
    return with_family(commutative, !complex_valued, std::forward<F>(call));
}

PyObject* build_relaxation(PyObject* const* values) {
    // with_family calls the generic lambda with the M and C it picks, so each entry point is
    // instantiated for every family.
    return dispatch(values, [&]<typename M, typename C>() { return build<M, C>(values); });
}

PyObject* build_sparse_relaxation(PyObject* const* values) {
    return dispatch(values, [&]<typename M, typename C>() { return build<M, C, true>(values); });
}

PyObject* normal_form_entry(PyObject* const* values) {
    return dispatch(values, [&]<typename M, typename C>() { return normal_form<M, C>(values); });
}

PyObject* sparsity_entry(PyObject* const* values) {
    return dispatch(values, [&]<typename M, typename C>() { return sparsity_cliques<M, C>(values); });
}

// The phase of the build running in the thread of identifier values[0]
// (threading.get_ident()): (phase, part, parts, row, rows), part of parts and
// row of rows 0 when the phase has none; None when no build runs there.
PyObject* build_progress_entry(PyObject* const* values) {
    // (unsigned long)-1 with an error set means values[0] was not a valid unsigned thread
    // identifier.
    const unsigned long ident = PyLong_AsUnsignedLong(values[0]);
    if (ident == static_cast<unsigned long>(-1) && PyErr_Occurred()) return nullptr;
    const auto snapshot = RunningBuild::of_thread(ident);
    // No build running in that thread gives None rather than an error.
    if (!snapshot) return Py_NewRef(Py_None);
    // "(sKKKK)" makes a tuple of the phase name and four unsigned long long counts.
    return Py_BuildValue(
        "(sKKKK)", tessarin::build_phase_name(snapshot->phase), static_cast<unsigned long long>(snapshot->part),
        static_cast<unsigned long long>(snapshot->parts), static_cast<unsigned long long>(snapshot->row),
        static_cast<unsigned long long>(snapshot->rows));
}

// The first monomial of the objective or of a moment constraint of a
// relaxation that none of its moment matrices holds, or None.
template <typename M, typename C>
PyObject* missing_moment(const tessarin::SdpRelaxation<M, C>& record) {
    // held returns a pointer to the first monomial of p whose moment_of lookup in the record
    // fails, or null when all are found.
    auto held = [&](const tessarin::Polynomial<M, C>& p) -> const M* {
        for (const auto& term : p.terms())
            if (!tessarin::moment_of(record, term.monomial)) return &term.monomial;
        return nullptr;
    };
    const M* missing = held(record.objective);
    // Once missing is set, the remaining polynomials are skipped, so the objective is searched
    // first, then moment equalities, then inequalities.
    for (const auto& [p, value] : record.moment_equalities)
        if (missing == nullptr) missing = held(p);
    for (const auto& [p, value] : record.moment_inequalities)
        if (missing == nullptr) missing = held(p);
    if (missing == nullptr) return Py_NewRef(Py_None);
    // The monomial is copied before wrapping, since missing points into record.
    return wrap(M(*missing));
}

PyObject* missing_moment_entry(PyObject* const* values) {
    // with_relaxation calls the lambda with the core record of whichever relaxation class
    // values[0] is.
    return with_relaxation(values[0], [](const auto& record) { return missing_moment(record); });
}

constexpr Param kMissingMomentParams[] = {{"relaxation"}};
constexpr FunctionSpec kMissingMoment = {
    {"_missing_moment()", kMissingMomentParams},
    missing_moment_entry,
    "_missing_moment",
    "_missing_moment(relaxation)\n"
    "--\n\n"
    "The first monomial of the objective or a moment constraint that no moment matrix holds, or None;\n"
    "called by tessarin.relaxations.relax.\n",
};

constexpr Param kBuildProgressParams[] = {{"thread"}};
constexpr FunctionSpec kBuildProgress = {
    {"_build_progress()", kBuildProgressParams},
    build_progress_entry,
    "_build_progress",
    "_build_progress(thread)\n"
    "--\n\n"
    "The phase of the relaxation build running in the thread of that identifier, as (phase, part, parts, row,\n"
    "rows), or None; read by the progress reports of tessarin.relaxations.relax.\n",
};

// scaled sits at index 7 and keep_zero_coefficients at 8, both optional, which is why build checks
// those slots for null.
constexpr Param kBuildRelaxationParams[] = {{"commutative"},
                                            {"complex"},
                                            {"rules"},
                                            {"matrices"},
                                            {"objective"},
                                            {"operator_constraints"},
                                            {"moment_constraints"},
                                            {"scaled", ParamKind::PositionalOrKeyword, false},
                                            {"keep_zero_coefficients", ParamKind::KeywordOnly, false}};
constexpr FunctionSpec kBuildRelaxation = {
    {"_build_relaxation()", kBuildRelaxationParams},
    build_relaxation,
    "_build_relaxation",
    "_build_relaxation(commutative, complex, rules, matrices, objective, operator_constraints, moment_constraints, "
    "scaled=False, *, keep_zero_coefficients=False)\n"
    "--\n\n"
    "The relaxation built from normal forms; called by tessarin.relaxations.relax. With scaled, the first moment\n"
    "matrix is built by a scaled layout of the moment-matrix build when the rules allow (the same matrix). With\n"
    "keep_zero_coefficients, a position whose coefficients sum to exactly 0 stays with coefficient 0, as\n"
    "get_relaxation keeps it.\n",
};

// extension, step and sign_symmetries are required at indices 7 to 9 and keep_zero_coefficients is
// optional at 10, as convert_sparsity and build read them.
constexpr Param kBuildSparseRelaxationParams[] = {{"commutative"},
                                                  {"complex"},
                                                  {"rules"},
                                                  {"matrices"},
                                                  {"objective"},
                                                  {"operator_constraints"},
                                                  {"moment_constraints"},
                                                  {"extension"},
                                                  {"step"},
                                                  {"sign_symmetries"},
                                                  {"keep_zero_coefficients", ParamKind::KeywordOnly, false}};
constexpr FunctionSpec kBuildSparseRelaxation = {
    {"_build_sparse_relaxation()", kBuildSparseRelaxationParams},
    build_sparse_relaxation,
    "_build_sparse_relaxation",
    "_build_sparse_relaxation(commutative, complex, rules, matrices, objective, operator_constraints, "
    "moment_constraints, extension, step, sign_symmetries, *, keep_zero_coefficients=False)\n"
    "--\n\n"
    "The relaxation split by term sparsity and sign symmetries, and the block sizes of each step; called by "
    "tessarin.relaxations.relax.\n",
};

constexpr Param kNormalFormParams[] = {{"commutative"}, {"complex"}, {"rules"}, {"polynomial"}};
constexpr FunctionSpec kNormalForm = {
    {"_normal_form()", kNormalFormParams},
    normal_form_entry,
    "_normal_form",
    "_normal_form(commutative, complex, rules, polynomial)\n"
    "--\n\n"
    "The normal form of a polynomial under polynomial rules; called by tessarin.relaxations.normal_form.\n",
};

constexpr Param kSparsityParams[] = {{"commutative"}, {"complex"}, {"variables"}, {"supports"}};
constexpr FunctionSpec kSparsity = {
    {"_sparsity_cliques()", kSparsityParams},
    sparsity_entry,
    "_sparsity_cliques",
    "_sparsity_cliques(commutative, complex, variables, supports)\n"
    "--\n\n"
    "Cliques of a chordal extension of the correlative sparsity pattern; called by tessarin.relaxations.relax.\n",
};

// One row per FunctionSpec above; each is added under the name in its spec.
constexpr FunctionRow kFunctions[] = {
    function_row<kBuildRelaxation>(Listing::Attribute),
    function_row<kNormalForm>(Listing::Attribute),
    function_row<kSparsity>(Listing::Attribute),
    function_row<kMissingMoment>(Listing::Attribute),
    function_row<kBuildSparseRelaxation>(Listing::Attribute),
    function_row<kBuildProgress>(Listing::Attribute),
};

}  // namespace

// Private functions of the relaxations module: attributes, not in __all__.
bool register_normal_form_functions(PyObject* module) {
    // All six functions are added under the module name tessarin.relaxations; the result is false
    // when add_functions fails.
    return add_functions(module, "tessarin.relaxations", kFunctions);
}

}  // namespace tessarin::py
