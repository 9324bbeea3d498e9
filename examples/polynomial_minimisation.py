"""Global minimisation of commutative polynomials in Lasserre's hierarchy.

Two classic test problems of polynomial optimisation, each printed beside its known minimum:

- The six-hump camel back function of Dixon and Szego,
      f(x, y) = 4 x^2 - 2.1 x^4 + x^6 / 3 + x y - 4 y^2 + 4 y^4,
  whose global minimum -1.0316284535 (at (0.0898, -0.7126) and its mirror image) the relaxation of
  level 3 finds, first without constraints and then on the unit disc x^2 + y^2 <= 1, which holds both
  minimisers. The disc enters the relaxation as a localising matrix.
- The box-constrained concave problem of the GloptiPoly 3 paper (Henrion, Lasserre, Lofberg 2009),
      minimise -(x - 1)^2 - (x - y)^2 - (y - 3)^2
      subject to 1 - (x - 1)^2 >= 0, 1 - (x - y)^2 >= 0, 1 - (y - 3)^2 >= 0,
  unbounded below without its constraints: level 1 gives the bound -3 and level 2 the global
  minimum -2.

Run with: python examples/polynomial_minimisation.py   (needs: pip install tessarin[solve])
"""

import warnings

from tessarin.polynomials.commutative_polynomials import generate_commutative_variables
from tessarin.relaxations import get_relaxation
from tessarin.solve import Solution, solve

CAMEL_MINIMUM = -1.0316284535


def camel(level: int = 3, on_disc: bool = False) -> Solution:
    x, y = generate_commutative_variables("x", 2, real=True)
    f = 4 * x**2 - 2.1 * x**4 + x**6 / 3 + x * y - 4 * y**2 + 4 * y**4
    constraints = [x**2 + y**2 <= 1] if on_disc else []
    return solve(get_relaxation([x, y], level, f, operator_constraints=constraints), "minimize")


def gloptipoly_box(level: int) -> Solution:
    x, y = generate_commutative_variables("x", 2, real=True)
    f = -(x - 1) ** 2 - (x - y) ** 2 - (y - 3) ** 2
    box = [1 - (x - 1) ** 2 >= 0, 1 - (x - y) ** 2 >= 0, 1 - (y - 3) ** 2 >= 0]
    return solve(get_relaxation([x, y], level, f, operator_constraints=box), "minimize")


def main() -> None:
    warnings.filterwarnings("ignore", message="Solution may be inaccurate")
    rows = [
        ("six-hump camel, level 3", camel(), CAMEL_MINIMUM),
        ("six-hump camel on the unit disc, level 3", camel(on_disc=True), CAMEL_MINIMUM),
        ("GloptiPoly box problem, level 1", gloptipoly_box(1), -3.0),
        ("GloptiPoly box problem, level 2", gloptipoly_box(2), -2.0),
    ]
    print(f"{'problem':<42}{'lower bound':>14}{'published':>14}   status")
    for name, solution, published in rows:
        print(f"{name:<42}{solution.value:14.9f}{published:14.9f}   {solution.status}")
    # The moment matrix of the camel's relaxation is a flat extension: the minimisers can be read off it.
    points = ", ".join(f"({x:+.4f}, {y:+.4f})" for x, y in sorted(rows[0][1].minimisers()))
    print(f"six-hump camel minimisers (Henrion-Lasserre extraction): {points}; published (+-0.0898, -+0.7126)")


if __name__ == "__main__":
    main()
