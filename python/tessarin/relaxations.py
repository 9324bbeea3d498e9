"""Constraints, moment matrices and SDP relaxations, ``get_relaxation`` and ``relax``."""

import logging as _logging
import re as _re
import threading as _threading

from tessarin import _progress
from tessarin._accelerate import relaxations as _native
from tessarin._reexport import public_names as _public_names
from tessarin._relax_arguments import check_relax_arguments as _check_relax_arguments

globals().update(_public_names(_native, __name__))
set_build_threads = _native.set_build_threads
__all__ = list(_public_names(_native, __name__)) + ["set_build_threads", "relax", "normal_form"]

_LOG = _logging.getLogger("tessarin.relaxations")

_COMPLEX_CLASSES = (
    "ComplexCoefficientsCommutativePolynomial",
    "ComplexCoefficientsNonCommutativePolynomial",
    "ComplexCoefficientsCommutativeConstraint",
    "ComplexCoefficientsNonCommutativeConstraint",
)


def _is_complex(value):
    if isinstance(value, complex):
        return True
    if type(value).__name__ in _COMPLEX_CLASSES:
        return True
    try:
        import numpy
    except ImportError:  # pragma: no cover - numpy is optional
        return False
    return isinstance(value, numpy.complexfloating)


def _is_commutative(variables):
    from tessarin.polynomials.commutative_polynomials import CommutativeOperator
    from tessarin.polynomials.noncommutative_polynomials import NonCommutativeOperator

    kinds = set()
    for index, variable in enumerate(variables):
        if isinstance(variable, CommutativeOperator):
            kinds.add(True)
        elif isinstance(variable, NonCommutativeOperator):
            kinds.add(False)
        else:
            raise TypeError(f"variables[{index}] is a {type(variable).__name__}, not an operator: give the "
                            f"operators of the problem (CommutativeOperator or NonCommutativeOperator).")
    if not kinds:
        raise ValueError("Variables must be provided.")
    if len(kinds) > 1:
        raise NotImplementedError("Commutative and non-commutative variables can't be mixed in one relaxation.")
    return kinds.pop()


def _rule_items(rules):
    if rules is None:
        return []
    if not isinstance(rules, dict):
        raise TypeError(f"rules must be a dict {{pattern: replacement}}, not {type(rules).__name__}")
    return [(pattern, replacement) for pattern, replacement in rules.items()]


def _as_list(value, name):
    if value is None:
        return []
    if not isinstance(value, (list, tuple)):
        raise TypeError(f"{name} must be a list, not {type(value).__name__}")
    return list(value)


_LEVEL_TERM = _re.compile(r"^(?:\d+|[A-Za-z_][A-Za-z_0-9]*)$")


def _with_adjoints(operators):
    """The operators and their adjoints, each once (a hermitian operator is its own adjoint)."""
    result, seen = [], set()
    for operator in operators:
        for candidate in (operator, operator.adjoint()):
            text = (str(candidate), candidate.moment_matrix_id)
            if text not in seen:
                seen.add(text)
                result.append(candidate)
    return result


def _blocks(variables, level, parties, name):
    """The blocks of one moment matrix: level n is n blocks [V], [V, V], ...; a named level
    "1 + AB" is level 1 plus the products of one operator of party A and one of party B."""
    if isinstance(level, bool) or not isinstance(level, (int, str)):
        raise TypeError(f"{name} must be an int or a named level such as \"1 + AB\", not {type(level).__name__}")
    if isinstance(level, int):
        if not 0 <= level <= 127:
            raise ValueError(f"{name} must be between 0 and 127, not {level}.")
        return [[_with_adjoints(variables)] * d for d in range(1, level + 1)]
    terms = [term.strip() for term in level.split("+")]
    if not terms or any(not _LEVEL_TERM.match(term) for term in terms):
        raise ValueError(f"The named level {level!r} is not a sum of terms such as \"1 + AB + AAB\": each term is "
                         f"a level number or a word of party names.")
    blocks = []
    for term in terms:
        if term.isdigit():
            blocks.extend(_blocks(variables, int(term), parties, name))
            continue
        if parties is None:
            raise ValueError(f"The named level {level!r} needs the parties: pass parties={{'A': [...], ...}} "
                             f"(a Bell scenario's .parties).")
        names = sorted(parties, key=len, reverse=True)
        word, rest = [], term
        while rest:
            for party in names:
                if rest.startswith(party):
                    word.append(_with_adjoints(_operators_or_monomials(parties[party], f"parties[{party!r}]")))
                    rest = rest[len(party):]
                    break
            else:
                raise ValueError(f"The term {term!r} of the named level {level!r} names no party: the parties are "
                                 f"{', '.join(sorted(parties))}.")
        blocks.append(word)
    return blocks


def _operators_or_monomials(values, name):
    """The list ``values``, each an operator or monomial (anything else is a TypeError naming it)."""
    values = _as_list(values, name)
    for index, value in enumerate(values):
        if not hasattr(type(value), "moment_matrix_id") or not hasattr(type(value), "adjoint"):
            raise TypeError(f"{name}[{index}] is a {type(value).__name__}, not an operator or monomial.")
    return values


def _matrix_id(variables, name):
    ids = {variable.moment_matrix_id for variable in variables}
    if len(ids) != 1:
        raise ValueError(f"The variables of {name} belong to several moment matrix identifiers "
                         f"({sorted(ids)}): give one moment matrix per identifier.")
    return ids.pop()


def _plain_level(level):
    return isinstance(level, int) and not isinstance(level, bool) and 0 <= level <= 127


def _is_term(value):
    name = type(value).__name__
    return name in ("CommutativeOperator", "NonCommutativeOperator", "CommutativeMonomial", "NonCommutativeMonomial")


_REAL_POLYNOMIAL_CLASSES = ("RealCoefficientsCommutativePolynomial", "RealCoefficientsNonCommutativePolynomial")


def _monomial_replacement(replacement):
    """The replacement as a monomial rule states it (a monomial or operator, or 1 for the identity)
    when it is exactly one monomial with a real coefficient 1 (``1``, ``1.0``, ``1.0 * A * B``),
    else None. A complex 1 makes the relaxation complex-valued, which the monomial build would not
    follow: such rules take the scaled build."""
    if _is_term(replacement):
        return replacement
    if type(replacement) in (int, float) and replacement == 1:
        return 1
    if type(replacement).__name__ in _REAL_POLYNOMIAL_CLASSES:
        terms = replacement.as_dict()
        if len(terms) == 1:
            ((monomial, coefficient),) = terms.items()
            if coefficient == 1:
                return 1 if len(monomial) == 0 else monomial
    return None


def _monomial_rule(pattern, replacement):
    """A rule whose replacement is one monomial with coefficient 1 (or the identity)."""
    return _is_term(pattern) and _monomial_replacement(replacement) is not None


def _monomial_build(variables, level, objective, items, operator_constraints, moment_constraints, complex_valued):
    try:
        relaxation = get_relaxation(variables, level, objective, substitutions=dict(items),  # noqa: F821
                                    operator_constraints=operator_constraints, moment_constraints=moment_constraints,
                                    assume_real=not complex_valued)
        # Rules not closed under adjoints leave relations conj(<m>) = <k> that the monomial build
        # does not state; the normal-form build adds them.
        for pattern, replacement in items:
            left = relaxation.rewrite(pattern.adjoint())
            if _is_term(replacement):
                if str(left) != str(relaxation.rewrite(replacement.adjoint())):
                    return None
            elif len(left) != 0:
                return None
    except (ValueError, NotImplementedError, TypeError):
        return None
    return relaxation if _native._missing_moment(relaxation) is None else None


def _supports(objective, operator_constraints):
    supports = []
    as_dict = getattr(objective, "as_dict", None)
    if as_dict is not None:
        supports.extend([[monomial] for monomial in as_dict()])
    else:
        supports.append([objective])
    for constraint in operator_constraints:
        lhs, rhs = getattr(constraint, "lhs", None), getattr(constraint, "rhs", None)
        supports.append([side for side in (lhs, rhs) if side is not None])
    return supports


def relax(variables, level, objective, *, rules=None, operator_constraints=None, moment_constraints=None,
          extra_monomials=None, generating_set=None, parties=None, moment_matrices=None, cliques=None,
          term_sparsity=None, sign_symmetries=False):
    """Build the moment relaxation of a problem with polynomial rules, chosen generating sets and
    moments shared between moment matrices.

    Each monomial is rewritten to its normal form under ``rules``: the first rule in rule order
    (ascending degree of the replacement minus degree of the pattern) that matches, at its leftmost
    occurrence, replaces the pattern by its replacement, until no rule matches. A replacement may be
    0, a scalar, a scalar multiple of a monomial or a polynomial, so projectors of one measurement
    can be orthogonal (``P0 * P1: 0``), Pauli operators multiply (``X * Y: 1j * Z``) and modes
    anticommute (``c1 * c0: -c0 * c1``) or keep canonical commutation (``a * a†: 1 + a† * a``). Every
    cell of every matrix is the normal form of its product, a linear combination of moments; a cell
    that rewrites to 0 holds nothing, and a monomial that is identically 0 is not a moment.

    The result is one of the four relaxation classes of ``get_relaxation`` and is solved the same
    way (``tessarin.solve.solve``). Its objective and moment constraints are written on the moments
    of its matrices (the objective as its real part). It keeps its rules: its ``rewrite`` gives the
    normal form (a monomial when that is one monomial with coefficient 1, else a polynomial such as
    ``1j * Z`` for ``X * Y``), so that ``solution[x]``, certified bounds and symmetries read them.
    A moment m whose adjoint does not rewrite to m itself (to 0, to a polynomial such as
    <P X> = <X P> - i under ``P * X: X * P - 1j``, to a multiple of m or of a moment met later) gets
    the moment equality conj(<m>) = <normal form of m^†> when the relaxation holds its moments.
    A diagonal cell holds the real part of its normal form. The normalization <1> = 1 is always
    added as the last moment equality. With rules whose replacements are single monomials (or 1),
    or none, at a numbered level, the relaxation is built by the monomial build of
    ``get_relaxation``: the same matrices, at its speed; with rules whose replacements are 0 or
    a scalar times a monomial (Pauli phases, anticommutation signs), at a level, the moment matrix
    is built by the same build with a coefficient per cell.

    Args:
        variables: the operators of the problem (all commutative or all non-commutative).
        level: the relaxation level (0 to 127), or a named level such as ``"1 + AB"`` (level 1
            plus the products of one operator of party A and one of party B; terms are level
            numbers or words of party names, which need ``parties``). ``None`` with
            ``generating_set``.
        objective: the polynomial to optimise; hermitian.
        rules: a dict {pattern: replacement}, pattern an operator or monomial.
        operator_constraints: ``p >= 0`` and ``p == 0`` constraints on operators; each gets a
            localising matrix in the first moment matrix that holds all of its operators.
        moment_constraints: ``<p> >= value`` and ``<p> == value`` constraints on moments.
        extra_monomials: monomials added to the generating set of every moment matrix.
        generating_set: the generating set in full (the identity is added first).
        parties: {name: operators} for named levels.
        moment_matrices: a list of (variables, level) pairs, one moment matrix each, keyed 0, 1,
            ...; a moment that occurs in several is one moment.
        cliques: correlative sparsity: a list of lists of variables, one moment matrix each at
            ``level``, or ``"chordal"`` for the maximal cliques of a chordal extension of the
            correlative sparsity pattern (variables that share a term of the objective or a
            constraint). More than 256 cliques are held as the blocks of one moment matrix, as
            with ``term_sparsity`` (below).
        term_sparsity: ``"block"`` or ``"chordal"``, or a pair such as ``("chordal", 2)`` with the
            step of the iteration (1 by default): each moment and localising matrix splits into
            blocks, the maximal cliques of a chordal extension of its term-sparsity graph (an edge
            between two elements of its basis when their cell holds a moment of the support: at
            step 1 the moments of the objective, the constraints and the diagonal of the moment
            matrices; at step k those of every block of step k - 1). ``"block"`` completes each
            connected component (larger blocks, the stronger bound of a step); ``"chordal"`` takes
            an approximately smallest extension (smaller blocks). Each step is a relaxation, and
            its bound is at least as good as the previous step's. Combines with ``cliques``.
        sign_symmetries: when true, the bases split further into their classes under the sign
            symmetries of the problem (flips of operators that keep every term of the objective,
            the constraints and the rules): no loss, smaller blocks.

    With ``term_sparsity`` or ``sign_symmetries`` the blocks are the PSD blocks of one SDP: each
    moment matrix key (a moment matrix identifier) has as its moment matrix the block that holds
    the identity, listing every moment of the relaxation (the moments of the other blocks without a
    position); every other block of a moment matrix is a localising matrix of the operator
    inequality ``1 >= 0``, and the blocks of a constraint's localising matrix are localising
    matrices of that constraint. ``repr`` of the relaxation lists the PSD blocks by size; its
    ``term_sparsity_steps`` holds the block sizes of every step up to the one asked for (per step,
    per matrix), which its notebook display counts by size and which are logged at INFO on the
    logger ``tessarin.relaxations``.

    Without ``moment_matrices`` and ``cliques`` there is one moment matrix per moment matrix
    identifier of the variables, keyed by the identifier, as with ``get_relaxation``.

    A build that runs more than a few seconds reports its progress at INFO level on the logger
    ``tessarin.relaxations``: the phase the build is in (generating sets, "moment matrix 1 of 2,
    row 2400 of 6000", localising matrices, term sparsity blocks, objective, adjoint relations) and
    the elapsed time, read from the build while it runs. Nothing is reported on shorter builds, and
    nothing is done unless INFO is enabled for that logger.

    Errors:
        TypeError: an argument of the wrong kind.
        ValueError: rules that never terminate, a non-hermitian objective, a named level without
            its parties, a constraint whose operators no moment matrix holds, a moment that no
            moment matrix holds, and every invalid input of ``get_relaxation``.
    """
    _check_relax_arguments(locals())
    variables = _as_list(variables, "variables")
    extension, step = _term_sparsity(term_sparsity)
    if not isinstance(sign_symmetries, bool):
        raise TypeError(f"sign_symmetries must be True or False, not {type(sign_symmetries).__name__}")
    sparse = extension is not None or sign_symmetries
    commutative = _is_commutative(variables)
    operator_constraints = _as_list(operator_constraints, "operator_constraints")
    moment_constraints = _as_list(moment_constraints, "moment_constraints")
    extra = _operators_or_monomials(extra_monomials, "extra_monomials")
    items = _rule_items(rules)
    complex_valued = (_is_complex(objective) or any(_is_complex(r) for _, r in items)
                      or any(_is_complex(c) for c in operator_constraints + moment_constraints))

    if (not sparse and _plain_level(level) and generating_set is None and moment_matrices is None
            and cliques is None and not extra
            and all(_monomial_rule(pattern, replacement) for pattern, replacement in items)):
        # Monomial rules at a plain level: the monomial build of get_relaxation, whose matrices are
        # those of the normal forms (one monomial per cell), with its speed. Where it refuses the
        # input, or the objective or a moment constraint needs a moment that no matrix holds, the
        # normal-form build below says what is wrong in relax's own words.
        monomial_items = [(pattern, _monomial_replacement(replacement)) for pattern, replacement in items]
        with _progress.Progress(_LOG, "relax", poll=_phase_of(_threading.get_ident())):
            _progress.phase("building the moment matrices")
            fast = _monomial_build(variables, level, objective, monomial_items, operator_constraints,
                                   moment_constraints, complex_valued)
        if fast is not None:
            return fast
    if sum(option is not None for option in (moment_matrices, cliques)) > 1:
        raise ValueError("Give moment_matrices or cliques, not both.")
    if generating_set is not None:
        if level is not None:
            raise ValueError("Give a level or a generating_set, not both.")
        if moment_matrices is not None or cliques is not None:
            raise ValueError("A full generating_set describes one moment matrix: it can't be combined with "
                             "moment_matrices or cliques.")
        full = _as_list(generating_set, "generating_set")
        specs = [(_matrix_id(variables, "the variables"), [], full, variables)]
        keyed_by_id = True
    else:
        if level is None and moment_matrices is None:
            raise ValueError("Give a level, a generating_set or moment_matrices.")
        specs = []
        keyed_by_id = False
        if moment_matrices is not None:
            for position, pair in enumerate(_as_list(moment_matrices, "moment_matrices")):
                if not isinstance(pair, (list, tuple)) or len(pair) != 2:
                    raise TypeError(f"moment_matrices[{position}] must be a (variables, level) pair")
                members, own_level = _as_list(pair[0], f"moment_matrices[{position}][0]"), pair[1]
                _is_commutative(members)
                name = f"moment_matrices[{position}]"
                specs.append((_matrix_id(members, name), _blocks(members, own_level, parties, name), [], members))
        elif cliques is not None:
            if isinstance(cliques, str):
                if cliques != "chordal":
                    raise ValueError(f"cliques must be a list of lists of variables or \"chordal\", not {cliques!r}.")
                found = _native._sparsity_cliques(commutative, complex_valued, variables,
                                                  _supports(objective, operator_constraints))
                cliques = [[variables[k] for k in clique] for clique in found]
            for position, clique in enumerate(_as_list(cliques, "cliques")):
                members = _as_list(clique, f"cliques[{position}]")
                _is_commutative(members)
                name = f"cliques[{position}]"
                specs.append((_matrix_id(members, name), _blocks(members, level, parties, "level"), [], members))
        else:
            keyed_by_id = True
            by_id = {}
            for variable in variables:
                by_id.setdefault(variable.moment_matrix_id, []).append(variable)
            for matrix_id in sorted(by_id):
                specs.append((matrix_id, _blocks(by_id[matrix_id], level, parties, "level"), [], by_id[matrix_id]))
    if len(specs) > 256 and not keyed_by_id:
        # More moment matrices than keys (0 to 255): held as the blocks of one moment matrix per
        # identifier, as term sparsity holds its blocks.
        sparse = True
    matrices = []
    for position, (matrix_id, blocks, full, members) in enumerate(specs):
        blocks = list(blocks)
        if full:
            blocks.append([full])
        mine = [m for m in extra if m.moment_matrix_id == matrix_id]
        if mine:
            blocks.append([mine])
        matrices.append((matrix_id if keyed_by_id or sparse else position, matrix_id, blocks, members))
    # A build that runs more than a few seconds reports its progress (logger "tessarin.relaxations", INFO),
    # with the phase the core publishes for the build running in this thread.
    with _progress.Progress(_LOG, "relax", poll=_phase_of(_threading.get_ident())):
        _progress.phase(f"building {len(matrices)} moment matri{'x' if len(matrices) == 1 else 'ces'} "
                        "and their localising matrices")
        if sparse:
            relaxation, steps = _native._build_sparse_relaxation(
                commutative, complex_valued, items, matrices, objective, operator_constraints, moment_constraints,
                extension, step, sign_symmetries, keep_zero_coefficients=False)
            _record_steps(relaxation, extension, sign_symmetries, steps)
            return relaxation
        # At a level (no moment matrices or cliques given): the moment matrix through a scaled
        # layout of the moment-matrix build where every rule is 0 or a scalar times a monomial.
        # Positions whose coefficients cancel leave the matrices (get_relaxation keeps them).
        return _native._build_relaxation(commutative, complex_valued, items, matrices, objective,
                                         operator_constraints, moment_constraints,
                                         scaled=keyed_by_id and generating_set is None,
                                         keep_zero_coefficients=False)


def _phase_of(thread):
    """What reads the phase of the build running in that thread."""
    return lambda: _build_phase(thread)


def _build_phase(thread):
    """"moment matrix 1 of 2, row 2400 of 6000": the phase of the build running in that thread, or None."""
    found = _native._build_progress(thread)
    if found is None or not found[0]:
        return None
    name, part, parts, row, rows = found
    text = f"{name} {part} of {parts}" if parts else name
    return f"{text}, row {row} of {rows}" if rows else text


_EXTENSIONS = ("block", "chordal")


def _sizes_text(sizes):
    """"3 blocks: 6, 4 x 2" for the sizes [6, 4, 4]."""
    counts = {}
    for size in sorted(sizes, reverse=True):
        counts[size] = counts.get(size, 0) + 1
    parts = [f"{size} x {count}" if count > 1 else f"{size}" for size, count in counts.items()]
    return f"{len(sizes)} block{'s' if len(sizes) != 1 else ''}: {', '.join(parts)}"


def _record_steps(relaxation, extension, sign_symmetries, steps):
    """Logs the blocks of every step at INFO on the logger "tessarin.relaxations"."""
    import logging

    logger = logging.getLogger(__name__)
    if not (extension or sign_symmetries) or not logger.isEnabledFor(logging.INFO):
        return
    technique = f"term sparsity ({extension})" if extension else "sign symmetries"
    if extension and sign_symmetries:
        technique += " with sign symmetries"
    for number, matrices in enumerate(steps, 1):
        flat = [size for sizes in matrices for size in sizes]
        logger.info("%s, step %d: %s", technique, number, _sizes_text(flat))


def _term_sparsity(option):
    """(extension, step) of the term_sparsity option."""
    if option is None:
        return None, 1
    if isinstance(option, str):
        name, step = option, 1
    elif isinstance(option, tuple) and len(option) == 2:
        name, step = option
    else:
        raise TypeError(f"term_sparsity must be \"block\", \"chordal\", a pair such as (\"chordal\", 2) or None, "
                        f"not {option!r}")
    if not isinstance(name, str) or name not in _EXTENSIONS:
        raise ValueError(f"term_sparsity names an unknown chordal extension {name!r}: use \"block\" (connected "
                         f"components made complete) or \"chordal\" (an approximately smallest extension).")
    if isinstance(step, bool) or not isinstance(step, int):
        raise TypeError(f"The step of term_sparsity must be an int, not {type(step).__name__}")
    if not 1 <= step <= 1000:
        raise ValueError(f"The step of term_sparsity must be between 1 and 1000, not {step}.")
    return name, step


def normal_form(polynomial, rules):
    """The normal form of a polynomial (or monomial, operator or number) under polynomial rules,
    as ``relax`` computes it: a polynomial of the same family, with complex coefficients when the
    polynomial or a replacement has them.

    Errors:
        ValueError: rules that never terminate, or a value that is no polynomial of an operator family.
    """
    from tessarin.polynomials.commutative_polynomials import (
        CommutativeMonomial,
        CommutativeOperator,
        ComplexCoefficientsCommutativePolynomial,
        RealCoefficientsCommutativePolynomial,
    )

    items = _rule_items(rules)
    commutative_types = (CommutativeMonomial, CommutativeOperator, ComplexCoefficientsCommutativePolynomial,
                         RealCoefficientsCommutativePolynomial)
    probes = [polynomial] + [pattern for pattern, _ in items]
    commutative = any(isinstance(value, commutative_types) for value in probes)
    complex_valued = _is_complex(polynomial) or any(_is_complex(r) for _, r in items)
    return _native._normal_form(commutative, complex_valued, items, polynomial)
