"""relax refuses arguments of the wrong kind before any work, naming the argument."""

import os
import subprocess
import sys
import textwrap
from fractions import Fraction

import pytest

from tessarin.algebras import BellScenario, PauliAlgebra
from tessarin.polynomials.commutative_polynomials import generate_commutative_variables
from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables
from tessarin.relaxations import relax

# Calls that once ran forever (a party named "" matched every level term without consuming it):
# each must answer within a second, so they run in a child process with a time limit.
ONCE_HANGING = textwrap.dedent("""
    import time
    from fractions import Fraction
    from tessarin.algebras import PauliAlgebra
    from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables as g
    from tessarin.relaxations import relax

    class ListSub(list):
        pass

    A = g("A", 2, hermitian=True)
    P = g("P", 2, projector=True, starting_index=2)
    pauli = PauliAlgebra(1)
    objective = A[0] * A[1] + A[1] * A[0]
    calls = [
        lambda: relax([A[0].adjoint()], "1 + AB", objective, parties={"": A}),
        lambda: relax(A + P, "x", Fraction(1, 3), parties={"": A}, operator_constraints=[A[0] >= 0]),
        lambda: relax(pauli.variables, "1 + AB", b"x", parties={"": A}, cliques=[A[:1], A[1:]]),
        lambda: relax(ListSub(A), "AB", P[0], parties={"": A}, moment_constraints=[A[0] >= 0.5]),
    ]
    for call in calls:
        started = time.perf_counter()
        try:
            call()
        except (TypeError, ValueError) as error:
            print(type(error).__name__, round(time.perf_counter() - started, 3), error)
        else:
            print("accepted")
""")


def test_calls_that_once_hung_answer_at_once():
    result = subprocess.run([sys.executable, "-c", ONCE_HANGING], capture_output=True, text=True, timeout=30,
                            env={**os.environ, "PYTHONPATH": ":".join(sys.path)})
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert len(lines) == 4
    for line in lines:
        kind, seconds, message = line.split(" ", 2)
        assert kind == "ValueError" and float(seconds) < 1.0
        assert "the party name '' is not a name" in message


A = generate_noncommutative_variables("A", 2, hermitian=True)
X = generate_commutative_variables("x", 2)
OBJECTIVE = A[0] * A[1] + A[1] * A[0]


@pytest.mark.parametrize(("kwargs", "error", "message"), [
    ({"level": "1 + AB", "parties": {"": A}}, ValueError, r"the party name '' is not a name"),
    ({"level": "1 + AB", "parties": {"A B": A}}, ValueError, r"the party name 'A B' is not a name"),
    ({"level": "1 + AB", "parties": {1: A}}, TypeError, r"a party name must be a str, not int"),
    ({"level": "1 + AB", "parties": [("A", A)]}, TypeError, r"parties must be a dict"),
    ({"level": "1 + AB", "parties": {"A": A, "B": X}}, TypeError, r"parties\['B'\]\[0\] is a CommutativeOperator"),
    ({"level": "1 + AB", "parties": {"A": A[0]}}, TypeError, r"parties\['A'\] must be a list"),
    ({"level": ""}, ValueError, r"The named level '' is not a sum of terms"),
    ({"level": "1 +"}, ValueError, r"The named level '1 \+' is not a sum of terms"),
    ({"level": 1.5}, TypeError, r"level must be an int or a named level"),
    ({"level": True}, TypeError, r"level must be an int or a named level"),
    ({"level": 128}, ValueError, r"level must be between 0 and 127, not 128"),
    ({"objective": b"x"}, TypeError, r"objective must be a non-commutative polynomial, monomial, operator or "
                                     r"number, not bytes"),
    ({"objective": "A0"}, TypeError, r"objective must be .* not str"),
    ({"objective": None}, TypeError, r"objective must be .* not NoneType"),
    ({"objective": X[0]}, TypeError, r"objective must be a non-commutative .* not CommutativeOperator"),
    ({"objective": A[0] >= 0}, TypeError, r"objective must be .* not RealCoefficientsNonCommutativeConstraint"),
    ({"generating_set": [A[0], "A1"], "level": None}, TypeError, r"generating_set\[1\] is a str"),
    ({"generating_set": A[0], "level": None}, TypeError, r"generating_set must be a list"),
    ({"cliques": [A[:1], []]}, ValueError, r"cliques\[1\] is empty"),
    ({"cliques": [A[:1], [1]]}, TypeError, r"cliques\[1\]\[0\] is a int"),
    ({"cliques": [A[0]]}, TypeError, r"cliques\[0\] must be a list"),
    ({"moment_matrices": [(A, 1.5)]}, TypeError, r"moment_matrices\[0\]\[1\] must be an int"),
    ({"moment_matrices": [(A, 1, 2)]}, TypeError, r"moment_matrices\[0\] must be a \(variables, level\) pair"),
    ({"operator_constraints": [A[0]]}, TypeError, r"operator_constraints\[0\] is a NonCommutativeOperator, not a "
                                                  r"constraint"),
    ({"moment_constraints": [X[0] >= 0]}, TypeError, r"moment_constraints\[0\] is a "
                                                     r"RealCoefficientsCommutativeConstraint, not a constraint of "
                                                     r"non-commutative operators"),
    ({"rules": {"A0": A[1]}}, TypeError, r"rules: the pattern 'A0' is a str, not a non-commutative operator"),
    ({"rules": {A[0]: "A1"}}, TypeError, r"rules\[A\(0\)\] must be a non-commutative polynomial"),
    ({"extra_monomials": [X[0]]}, TypeError, r"extra_monomials\[0\] is a CommutativeOperator: the variables are "
                                             r"non-commutative"),
])
def test_arguments_of_the_wrong_kind_are_named(kwargs, error, message):
    arguments = {"level": 1, "objective": OBJECTIVE} | kwargs
    level, objective = arguments.pop("level"), arguments.pop("objective")
    with pytest.raises(error, match=message):
        relax(A, level, objective, **arguments)


def test_valid_arguments_still_build():
    s = BellScenario([[2, 2], [2, 2]])
    objective = s.correlator(0, 0) + s.correlator(0, 1) + s.correlator(1, 0) - s.correlator(1, 1)
    relaxation = relax(s.variables, "1 + AB", objective, rules=s.rules, parties=s.parties)
    assert relaxation.moment_matrices[0].size == 9
    # Numbers of any kind are objectives; a Fraction is one.
    assert relax(A, 1, Fraction(1, 3)).objective.as_dict() != {}
    pauli = PauliAlgebra(1)
    assert relax(pauli.variables, 1, pauli.Z[0], rules=pauli.rules).moment_matrices[0].size == 4
