"""Type-checked by mypy --strict (scripts/check.sh), never run: what the stubs accept and infer for
mixed operators, monomials and polynomials. A line that must be rejected carries the error code it
must raise (warn_unused_ignores turns a missing error into a failure)."""

from typing import assert_type

from tessarin.algebras import DichotomicScenario
from tessarin.polynomials.commutative_polynomials import CommutativeExpression, generate_commutative_variables
from tessarin.polynomials.noncommutative_polynomials import (
    NonCommutativeExpression,
    NonCommutativeMonomial,
    generate_noncommutative_variables,
)
from tessarin.relaxations import (
    ComplexValuedCommutativeSdpRelaxation,
    ComplexValuedNonCommutativeSdpRelaxation,
    RealValuedCommutativeSdpRelaxation,
    RealValuedNonCommutativeSdpRelaxation,
    get_relaxation,
    normal_form,
    relax,
)

x = generate_commutative_variables("x", 2)
a = generate_noncommutative_variables("A", 2, hermitian=True)
b = generate_noncommutative_variables("B", 2, starting_index=2, hermitian=True)

# Operators, monomials and polynomials of one kind join to the kind's common type.
mixed = [x[0], x[0] * x[1], x[0] * x[1] - 1]
assert_type(mixed, list[CommutativeExpression])
rules = {b[0] * a[0]: a[0] * b[0], b[1]: a[1]}
assert_type(rules, dict[NonCommutativeExpression, NonCommutativeExpression])

# Rules of any key and value types of the kind, including numbers and merged dicts.
squares = {v * v: 1 for v in a + b}
commuting = {y * z: z * y for z in a for y in b}
assert_type(commuting | squares, dict[NonCommutativeMonomial, NonCommutativeMonomial | int])
chsh = a[0] * b[0] + a[0] * b[1] + a[1] * b[0] - a[1] * b[1]
relaxation = get_relaxation(a + b, 1, chsh, substitutions=commuting | squares)
assert_type(relaxation, RealValuedNonCommutativeSdpRelaxation | ComplexValuedNonCommutativeSdpRelaxation)
get_relaxation(a + b, 1, chsh, substitutions=rules, operator_constraints=[a[0] >= 0, a[1] * b[0] == 0])
assert_type(
    relax(x, 2, x[0] * x[1], rules={x[0] ** 2: 1}, extra_monomials=mixed, generating_set=None, cliques="chordal"),
    RealValuedCommutativeSdpRelaxation | ComplexValuedCommutativeSdpRelaxation,
)
relax(a + b, "1 + AB", chsh, rules=rules, parties={"A": a, "B": b}, moment_matrices=[(a, 1), (b, 2)])
normal_form(mixed[2], {x[0] * x[1]: 0.5})
relax(x, 2, x[0] * x[1], cliques="chordal", term_sparsity=("chordal", 2), sign_symmetries=True)
relax(a + b, 2, chsh, rules=rules, term_sparsity="block")
relax(x, 2, x[0], term_sparsity="maximal")  # type: ignore[call-overload]

# The kinds do not mix.
get_relaxation(x, 1, chsh)  # type: ignore[arg-type]
get_relaxation(a, 1, chsh, substitutions={x[0]: 1})  # type: ignore[type-var]
relax(a, 1, chsh, extra_monomials=mixed)  # type: ignore[arg-type]
wrong: list[CommutativeExpression] = [a[0]]  # type: ignore[list-item]
# Rules map operators and monomials, not strings.
relax(x, 1, x[0], rules={"x0": 1})  # type: ignore[type-var]

# The rules of an algebra are rules of relax, and extend with rules of their kind.
scenario = DichotomicScenario([2, 2])
relax(scenario.variables, 1, scenario.observables[0][0], rules=scenario.rules | squares)
scenario.rules[a[0] * a[1]] = 2j * a[1]
