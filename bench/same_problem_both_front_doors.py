"""same_problem_both_front_doors.py: relax against get_relaxation on the same problems, per cell.

    PYTHONPATH=python python bench/same_problem_both_front_doors.py [--quick] [--repeats N]

Each problem is built in this one process by both front doors where both can state it, and the
best of a few runs (CPU time of the process: the machine is shared) is printed as seconds and
nanoseconds per cell (a cell is one entry of the upper
triangle of a moment or localising matrix, summed over the relaxation), with the ratio relax /
get_relaxation per cell:

  * monomial rules, through both: I3322 (projectors of two parties, B A -> A B) at levels 4 and 5,
    the chained Bell game with four settings at level 3, a dense commutative quartic in 10 variables
    at level 3 (no rules), and the same matrices through the normal-form build (given as
    moment_matrices);
  * scalar-times-monomial rules: a chain of Pauli qubits (X Y -> i Z, ...) through relax, against
    get_relaxation on the same chain with its phases dropped (X Y -> Z, ...: monomial rules, the
    same generating set and matrix size); +-1 observables (A A -> 1) through both doors, CHSH at
    level 3 and the chained Bell expression with four settings at levels 3 and 4;
  * polynomial rules, relax only: two bosonic modes (a a^+ -> 1 + a^+ a) and three-outcome projectors
    with completeness (BellScenario), with their figures per cell.
"""

import argparse
import itertools
import random
import time

from tessarin.algebras import BellScenario, BosonicModes, DichotomicScenario, PauliAlgebra
from tessarin.polynomials.commutative_polynomials import generate_commutative_variables
from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables
from tessarin.relaxations import get_relaxation, relax


def best(function, repeats):
    times = []
    result = None
    for _ in range(repeats):
        result = None  # the previous result is freed outside the timed call
        start = time.process_time()
        result = function()
        times.append(time.process_time() - start)
    return min(times), result


def cells(relaxation):
    total = 0
    for matrix in relaxation.moment_matrices.values():
        total += matrix.size * (matrix.size + 1) // 2
    for group in relaxation.localising_moment_matrices_inequalities.values():
        total += sum(m.size * (m.size + 1) // 2 for m in group)
    for group in relaxation.localising_moment_matrices_equalities.values():
        total += sum(m.size * (m.size + 1) // 2 for m in group)
    return total


def bell_projectors(settings):
    a = generate_noncommutative_variables("A", settings, projector=True)
    b = generate_noncommutative_variables("B", settings, projector=True, starting_index=settings)
    rules = {bj * ai: ai * bj for ai in a for bj in b}
    return a, b, rules


def i3322():
    a, b, rules = bell_projectors(3)
    joint = [(1, 0, 0), (1, 0, 1), (1, 0, 2), (1, 1, 0), (1, 1, 1), (-1, 1, 2), (1, 2, 0), (-1, 2, 1)]
    objective = sum((c * a[x] * b[y] for c, x, y in joint), -1.0 * a[0] - 2.0 * b[0] - 1.0 * b[1])
    return a + b, objective, rules


def chained(m):
    a, b, rules = bell_projectors(m)
    correlators = [(1.0, k, k) for k in range(m)] + [(1.0, k + 1, k) for k in range(m - 1)] + [(-1.0, 0, m - 1)]
    objective = 0.0 * a[0]
    for c, x, y in correlators:
        objective = objective + c * (4 * a[x] * b[y] - 2 * a[x] - 2 * b[y] + 1)
    return a + b, objective, rules


def quartic(n):
    x = generate_commutative_variables("x", n, real=True)
    rng = random.Random(1)
    objective = 0.0 * x[0]
    for degree in range(1, 5):
        for combination in itertools.combinations_with_replacement(x, degree):
            term = combination[0] ** 1
            for v in combination[1:]:
                term = term * v
            objective = objective + round(rng.uniform(-1, 1), 3) * term
    return x, objective, None


def chsh_pm():
    s = DichotomicScenario([2, 2])
    (a0, a1), (b0, b1) = s.observables
    return s.variables, a0 * b0 + a0 * b1 + a1 * b0 - a1 * b1, s.rules


def pauli_chain(qubits):
    p = PauliAlgebra(qubits)
    objective = sum((p.X[k] * p.X[k + 1] + p.Y[k] * p.Y[k + 1] + p.Z[k] * p.Z[k + 1] for k in range(qubits - 1)),
                    0.0 * p.Z[0])
    return p.variables, objective, p.rules


def pauli_without_phases(qubits):
    """The Pauli chain's operators with the phases of its rules dropped: monomial rules, the same
    normal forms up to their coefficients, so the same generating set and matrix size."""
    p = PauliAlgebra(qubits)
    rules = {}
    for pattern, replacement in p.rules.items():
        if hasattr(replacement, "as_dict"):  # c * monomial
            ((monomial, _),) = replacement.as_dict().items()
            replacement = monomial
        rules[pattern] = replacement
    return rules


def chained_pm(m):
    s = DichotomicScenario([m, m])
    a, b = s.observables
    objective = sum((a[k] * b[k] for k in range(m)), 0.0 * a[0])
    objective = objective + sum((a[k + 1] * b[k] for k in range(m - 1)), 0.0 * a[0]) - a[0] * b[m - 1]
    return s.variables, objective, s.rules


def bosons(modes):
    b = BosonicModes(modes)
    objective = sum((b.number(k) for k in range(modes)), 0.0 * b.a[0])
    objective = objective + 0.3 * (b.ad[0] * b.a[1] + b.ad[1] * b.a[0])
    return b.variables, objective, b.rules


def three_outcomes():
    s = BellScenario([[3, 3, 3], [3, 3, 3]])
    objective = sum((s.probability((0, 0), (x, y)) for x in range(3) for y in range(3)), 0.0)
    return s.variables, objective, s.rules


def row(name, door, level, seconds, relaxation, reference=None):
    n = cells(relaxation)
    per_cell = 1e9 * seconds / n
    ratio = "" if reference is None else f"{per_cell / reference:>8.2f}x"
    print(f"{name:<30}{door:<24}{level:>6}{n:>12}{seconds:>11.4f}{per_cell:>11.1f}{ratio}")
    return per_cell


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="smaller levels, one run each")
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    repeats = 1 if args.quick else args.repeats

    print(f"{'problem':<30}{'front door':<24}{'level':>6}{'cells':>12}{'seconds':>11}{'ns/cell':>11}{'ratio':>9}")
    monomial = [("I3322", i3322, (3, 4) if args.quick else (4, 5)),
                ("chained Bell, 4 settings", lambda: chained(4), (2,) if args.quick else (3,)),
                ("commutative quartic, n=10", lambda: quartic(10), (2,) if args.quick else (3,))]
    reference_per_cell = None
    for name, make, levels in monomial:
        variables, objective, rules = make()
        for level in levels:
            t, r = best(lambda: get_relaxation(variables, level, objective, substitutions=rules), repeats)
            reference = row(name, "get_relaxation", level, t, r)
            reference_per_cell = reference
            t, r = best(lambda: relax(variables, level, objective, rules=rules), repeats)
            row("", "relax", level, t, r, reference)
            # The same matrices given as moment_matrices: the normal-form build, for comparison.
            t, r = best(lambda: relax(variables, None, objective, rules=rules, moment_matrices=[(variables, level)]),
                        repeats)
            row("", "relax, normal-form build", level, t, r, reference)

    print("\nscalar-times-monomial rules; ratio against the monomial build of the same size")
    pauli = [(4, 2), (5, 3)] if args.quick else [(8, 2), (5, 3), (6, 3)]
    for qubits, level in pauli:
        variables, objective, rules = pauli_chain(qubits)
        monomial_rules = pauli_without_phases(qubits)
        t, r = best(lambda: get_relaxation(variables, level, objective, substitutions=monomial_rules), repeats)
        reference = row(f"Pauli chain, {qubits} qubits", "get_relaxation, no phase", level, t, r)
        t, r = best(lambda: relax(variables, level, objective, rules=rules), repeats)
        row("", "relax", level, t, r, reference)
        # The same matrix given as moment_matrices: the normal-form build, for comparison.
        t, r = best(lambda: relax(variables, None, objective, rules=rules, moment_matrices=[(variables, level)]),
                    repeats)
        row("", "relax, normal-form build", level, t, r, reference)
    pm = [("CHSH, +-1 observables", chsh_pm, 3)] + [
        ("chained Bell, 4 settings, +-1", lambda: chained_pm(4), level) for level in ((3,) if args.quick else (3, 4))]
    for name, make, level in pm:
        variables, objective, rules = make()
        t, r = best(lambda: get_relaxation(variables, level, objective, substitutions=rules), repeats)
        reference = row(name, "get_relaxation", level, t, r)
        t, r = best(lambda: relax(variables, level, objective, rules=rules), repeats)
        row("", "relax", level, t, r, reference)

    print("\npolynomial rules, relax only; ratio against the last monomial build of the first table")
    others = [("bosons, 2 modes", lambda: bosons(2), 2 if args.quick else 3),
              ("projectors, 3 outcomes 3x3", three_outcomes, 2 if args.quick else 3)]
    for name, make, level in others:
        variables, objective, rules = make()
        t, r = best(lambda: relax(variables, level, objective, rules=rules), repeats)
        row(name, "relax", level, t, r, reference_per_cell)


if __name__ == "__main__":
    main()
