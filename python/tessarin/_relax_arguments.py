"""Argument checks of ``tessarin.relaxations.relax``, run before any work.

Each check looks at the kind of an argument only (no product, no rewriting), so a wrong argument is a
``TypeError`` or ``ValueError`` naming it within milliseconds, whatever its size; the build itself
then meets only well-formed arguments. The messages that ``relax`` raises itself (a named level
without parties, a term naming no party, an unknown level) are left to it.
"""

import re

_PARTY_NAME = re.compile(r"^[A-Za-z_][A-Za-z_0-9]*$")
_LEVEL = re.compile(r"^\s*(?:\d+|[A-Za-z_][A-Za-z_0-9]*)(?:\s*\+\s*(?:\d+|[A-Za-z_][A-Za-z_0-9]*))*\s*$")


def _families():
    from tessarin.polynomials.commutative_polynomials import CommutativeExpression
    from tessarin.polynomials.noncommutative_polynomials import NonCommutativeExpression

    return {True: CommutativeExpression, False: NonCommutativeExpression}


def _constraint_families():
    from tessarin.relaxations import (
        ComplexCoefficientsCommutativeConstraint,
        ComplexCoefficientsNonCommutativeConstraint,
        RealCoefficientsCommutativeConstraint,
        RealCoefficientsNonCommutativeConstraint,
    )

    return {True: (RealCoefficientsCommutativeConstraint, ComplexCoefficientsCommutativeConstraint),
            False: (RealCoefficientsNonCommutativeConstraint, ComplexCoefficientsNonCommutativeConstraint)}


def _kind_name(commutative):
    return "commutative" if commutative else "non-commutative"


def _is_number(value):
    if isinstance(value, (str, bytes, bytearray, memoryview)):
        return False
    kind = type(value)
    return any(hasattr(kind, method) for method in ("__float__", "__complex__", "__index__"))


def _sequence(value, name):
    if not isinstance(value, (list, tuple)):
        raise TypeError(f"{name} must be a list, not {type(value).__name__}")
    return value


def _family_of(variables):
    """True for commutative variables, False for non-commutative ones, None when unknown (the
    variables are checked by ``relax`` itself)."""
    if not isinstance(variables, (list, tuple)) or not variables:
        return None
    families = _families()
    for commutative, expression in families.items():
        if all(isinstance(v, expression) and hasattr(type(v), "moment_matrix_id") for v in variables):
            return commutative
    return None


def _check_operators(values, name, commutative, expression):
    """A list of operators or monomials of the variables' kind."""
    for index, value in enumerate(_sequence(values, name)):
        if not hasattr(type(value), "moment_matrix_id") or not hasattr(type(value), "adjoint"):
            raise TypeError(f"{name}[{index}] is a {type(value).__name__}, not an operator or monomial.")
        if expression is not None and not isinstance(value, expression):
            raise TypeError(f"{name}[{index}] is a {type(value).__name__}: the variables are "
                            f"{_kind_name(commutative)}, give operators or monomials of that kind.")


def _check_polynomial(value, name, commutative, expression):
    if _is_number(value) and not hasattr(type(value), "moment_matrix_id"):
        return
    if expression is not None and isinstance(value, expression):
        return
    if expression is None and any(isinstance(value, e) for e in _families().values()):
        return
    kind = f"{_kind_name(commutative)} " if expression is not None else ""
    raise TypeError(f"{name} must be a {kind}polynomial, monomial, operator or number, not "
                    f"{type(value).__name__}")


def _check_level(level, name, allow_none):
    if level is None and allow_none:
        return
    if isinstance(level, bool) or not isinstance(level, (int, str)):
        raise TypeError(f"{name} must be an int or a named level such as \"1 + AB\", not {type(level).__name__}")
    if isinstance(level, int) and not 0 <= level <= 127:
        raise ValueError(f"{name} must be between 0 and 127, not {level}.")
    if isinstance(level, str) and not _LEVEL.match(level):
        raise ValueError(f"The named level {level!r} is not a sum of terms such as \"1 + AB + AAB\": each term is "
                         f"a level number or a word of party names.")


def check_relax_arguments(arguments):
    """Raises TypeError or ValueError for an argument of ``relax`` of the wrong kind; ``arguments``
    is the dict of ``relax``'s parameters."""
    variables = arguments.get("variables")
    commutative = _family_of(variables)
    expression = None if commutative is None else _families()[commutative]

    parties = arguments.get("parties")
    if parties is not None:
        if not isinstance(parties, dict):
            raise TypeError(f"parties must be a dict {{name: operators}}, not {type(parties).__name__}")
        for party, members in parties.items():
            if not isinstance(party, str):
                raise TypeError(f"parties: a party name must be a str, not {type(party).__name__}")
            if not _PARTY_NAME.match(party):
                raise ValueError(f"parties: the party name {party!r} is not a name: a party name is a non-empty "
                                 f"word of letters, digits and underscores, starting with a letter or underscore, "
                                 f"as it is written in named levels such as \"1 + AB\".")
            _check_operators(members, f"parties[{party!r}]", commutative, expression)

    _check_level(arguments.get("level"), "level", allow_none=True)
    _check_polynomial(arguments.get("objective"), "objective", commutative, expression)

    rules = arguments.get("rules")
    if rules is not None:
        if not isinstance(rules, dict):
            raise TypeError(f"rules must be a dict {{pattern: replacement}}, not {type(rules).__name__}")
        for pattern, replacement in rules.items():
            # A number stands for the identity (a rule the build refuses with its own reason).
            if not (_is_number(pattern) or hasattr(type(pattern), "moment_matrix_id")) or (
                    expression is not None and hasattr(type(pattern), "moment_matrix_id")
                    and not isinstance(pattern, expression)):
                kind = f"{_kind_name(commutative)} " if expression is not None else ""
                raise TypeError(f"rules: the pattern {pattern!r} is a {type(pattern).__name__}, not a {kind}"
                                f"operator or monomial.")
            _check_polynomial(replacement, f"rules[{pattern!r}]", commutative, expression)

    constraint_kinds = None if commutative is None else _constraint_families()[commutative]
    for name in ("operator_constraints", "moment_constraints"):
        constraints = arguments.get(name)
        if constraints is None:
            continue
        for index, constraint in enumerate(_sequence(constraints, name)):
            kinds = constraint_kinds or tuple(k for pair in _constraint_families().values() for k in pair)
            if not isinstance(constraint, kinds):
                raise TypeError(f"{name}[{index}] is a {type(constraint).__name__}, not a constraint"
                                + (f" of {_kind_name(commutative)} operators" if constraint_kinds else "")
                                + ": build constraints with ==, >= or <= between polynomials.")

    for name in ("extra_monomials", "generating_set"):
        values = arguments.get(name)
        if values is not None:
            _check_operators(values, name, commutative, expression)

    cliques = arguments.get("cliques")
    if cliques is not None and not isinstance(cliques, str):
        for position, clique in enumerate(_sequence(cliques, "cliques")):
            members = _sequence(clique, f"cliques[{position}]")
            if not members:
                raise ValueError(f"cliques[{position}] is empty: a clique lists the variables of one moment matrix.")
            _check_operators(members, f"cliques[{position}]", commutative, expression)

    moment_matrices = arguments.get("moment_matrices")
    if moment_matrices is not None:
        for position, pair in enumerate(_sequence(moment_matrices, "moment_matrices")):
            if not isinstance(pair, (list, tuple)) or len(pair) != 2:
                raise TypeError(f"moment_matrices[{position}] must be a (variables, level) pair")
            _check_operators(pair[0], f"moment_matrices[{position}][0]", commutative, expression)
            _check_level(pair[1], f"moment_matrices[{position}][1]", allow_none=False)
