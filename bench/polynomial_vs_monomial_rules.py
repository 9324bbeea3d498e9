"""polynomial_vs_monomial_rules.py: polynomial rules next to monomial rules on the same problems.

    python bench/polynomial_vs_monomial_rules.py [--quick]   # an installed tessarin, from outside the source tree

Each problem is built three ways and the best of a few runs is printed with the moment-matrix size:

  * get_relaxation with monomial substitutions (the monomial rewriting engine);
  * relax with the same monomial rules (normal forms: every cell is a polynomial);
  * relax with polynomial rules that state the same algebra more tightly where the problem has them
    (orthogonal projectors -> 0, Pauli products with phases), giving smaller matrices.

Problems: a Bell scenario of +-1 observables (A^2 = 1, parties commuting) at levels 2 to 4, and
the Collins-Gisin projectors of a three-outcome scenario, whose orthogonality only polynomial rules
(P_a P_b -> 0) can state; with monomial rules alone its matrices keep the products of orthogonal
projectors as moments.
"""

import argparse
import time
from functools import partial

from tessarin.algebras import BellScenario, DichotomicScenario
from tessarin.relaxations import get_relaxation, relax


def best(function, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - start)
    return min(times), result


def size(relaxation):
    return sum(m.size for m in relaxation.moment_matrices.values())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    repeats = 1 if args.quick else 3
    levels = (2, 3) if args.quick else (2, 3, 4)

    print(f"{'problem':<34}{'engine':<28}{'size':>6}{'seconds':>11}")
    for settings in (3, 4):
        s = DichotomicScenario([settings, settings])
        a, b = s.observables
        objective = sum((x * y for x in a for y in b), 0.0)
        for level in levels:
            name = f"+-1 observables {settings}x{settings}, level {level}"
            t, r = best(partial(get_relaxation, s.variables, level, objective, substitutions=s.rules), repeats)
            print(f"{name:<34}{'get_relaxation, monomial':<28}{size(r):>6}{t:>11.4f}")
            t, r = best(partial(relax, s.variables, level, objective, rules=s.rules), repeats)
            print(f"{'':<34}{'relax, monomial rules':<28}{size(r):>6}{t:>11.4f}")

    for level in levels:
        s = BellScenario([[3, 3, 3], [3, 3, 3]])
        objective = sum((s.probability((0, 0), (x, y)) for x in range(3) for y in range(3)), 0.0)
        monomial = {k: v for k, v in s.rules.items() if not isinstance(v, int)}
        name = f"projectors 3 outcomes 3x3, level {level}"
        t, r = best(partial(get_relaxation, s.variables, level, objective, substitutions=monomial), repeats)
        print(f"{name:<34}{'get_relaxation, no P_a P_b -> 0':<28}{size(r):>6}{t:>11.4f}")
        t, r = best(partial(relax, s.variables, level, objective, rules=s.rules), repeats)
        print(f"{'':<34}{'relax, polynomial rules':<28}{size(r):>6}{t:>11.4f}")


if __name__ == "__main__":
    main()
