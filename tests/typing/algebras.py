"""Type-checked by mypy --strict (scripts/check.sh), never run: the lines a user of the algebras
writes, as the stubs type them."""

from typing import assert_type

from tessarin.algebras import BellScenario, FermionicModes
from tessarin.polynomials.commutative_polynomials import generate_commutative_variables
from tessarin.polynomials.noncommutative_polynomials import (
    RealCoefficientsNonCommutativePolynomial,
    generate_noncommutative_variables,
)
from tessarin.relaxations import (
    ComplexCoefficientsNonCommutativeConstraint,
    RealCoefficientsNonCommutativeConstraint,
    relax,
)

# Probabilities and correlators are polynomials, and so are the sums written of them.
chsh = BellScenario([[2, 2], [2, 2]])
P, E = chsh.probability, chsh.correlator
assert_type(P((0, 0), (0, 0)), RealCoefficientsNonCommutativePolynomial)
expression = E(0, 0) + E(0, 1) + E(1, 0) - E(1, 1)
assert_type(expression, RealCoefficientsNonCommutativePolynomial)
assert_type(
    P((0, 0), (0, 0)) == 0.5,
    RealCoefficientsNonCommutativeConstraint | ComplexCoefficientsNonCommutativeConstraint,
)
relax(chsh.variables, "1 + AB", expression, rules=chsh.rules, parties=chsh.parties,
      moment_constraints=[P((0, 0), (0, 0)) == 0.5, P((0, None), (1, None)) >= 0.25])

# A sum() of expressions compares to a constraint that relax takes.
x = generate_commutative_variables("x", 3)
ball = 1 - sum(v * v for v in x) >= 0
relax(x, 2, x[0] * x[1], operator_constraints=[ball], moment_constraints=[sum(x) == 1])

# Rules that mix monomial and 0 replacements need no annotation.
a = generate_noncommutative_variables("A", 2, projector=True)
b = generate_noncommutative_variables("B", 2, projector=True, starting_index=2)
rules = {a[0] * a[1]: 0, b[0] * a[0]: a[0] * b[0], b[1] * a[1]: a[1] * b[1]}
relax(a + b, 2, a[0] * b[0], rules=rules)
relax(a + b, 2, a[0] * b[0], rules={a[0] * a[1]: 0, b[0] * a[0]: a[0] * b[0], b[0] * b[1]: 0.0})
modes = FermionicModes(2)
relax(modes.variables, 2, modes.number(0), rules=modes.rules | {modes.c[0] * modes.c[1]: 0})

# What stays rejected: rules keyed by the other kind, constraints of the other kind, strings.
relax(x, 2, x[0], rules={a[0]: 0})  # type: ignore[type-var]
relax(chsh.variables, 1, expression, moment_constraints=[ball])  # type: ignore[list-item]
relax(x, 2, x[0], operator_constraints=["x >= 0"])  # type: ignore[list-item]
