"""I3322: the NPA hierarchy converging on the quantum bound of a three-setting Bell inequality.

The I3322 inequality (Collins and Gisin, 2004) has three two-outcome measurements per party. In the
Collins-Gisin form, with P_x and Q_y the projectors onto the first outcome,

    I3322 = -2 P_0 - P_1 - Q_0 + P_0 Q_0 + P_0 Q_1 + P_0 Q_2 + P_1 Q_0 + P_1 Q_1 - P_1 Q_2
            + P_2 Q_0 - P_2 Q_1,

local models reach 0 and quantum mechanics about 0.2508754. Unlike CHSH, the first levels of the NPA
hierarchy are not tight: the published upper bounds are 0.375, 0.250940 and 0.250876 at levels 1, 2
and 3. This example reproduces them and, when matplotlib is installed, draws the bound against the
level as the hierarchy closes in on the quantum value.

Run with: python examples/i3322.py [--max-level 4] [--plot i3322_levels.png]
(needs the solve extra, pip install tessarin[solve]; the picture needs matplotlib). The solver is
chosen by size, and the symmetry of I3322 (exchanging the parties while relabelling outcomes) is
found and used by itself: Clarabel for the small levels, SDPA at level 4 (under a minute).
Every operator is a projector, so each bound also comes certified: a bound that holds whatever the
accuracy of the solver's answer.
"""

import argparse
import math
import time
import warnings
from typing import TypeAlias

from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables
from tessarin.relaxations import (
    ComplexValuedNonCommutativeSdpRelaxation,
    RealValuedNonCommutativeSdpRelaxation,
    get_relaxation,
)
from tessarin.solve import solve

Relaxation: TypeAlias = RealValuedNonCommutativeSdpRelaxation | ComplexValuedNonCommutativeSdpRelaxation

PUBLISHED = {1: 0.375, 2: 0.250940, 3: 0.250876}
QUANTUM = 0.2508754  # the best known quantum value, reached in the limit of the hierarchy


def i3322(level: int) -> Relaxation:
    """The NPA relaxation of I3322 at ``level``."""
    p = generate_noncommutative_variables("P", 3, projector=True)
    q = generate_noncommutative_variables("Q", 3, starting_index=3, projector=True)
    # Coefficients of <P_x Q_y>, then the marginal terms.
    table = [[1, 1, 1],
             [1, 1, -1],
             [1, -1, 0]]
    inequality = -2 * p[0] - p[1] - q[0]
    for x in range(3):
        for y in range(3):
            if table[x][y]:
                inequality += table[x][y] * p[x] * q[y]
    commuting = {b * a: a * b for a in p for b in q}
    return get_relaxation(p + q, level, inequality, substitutions=commuting)


def plot(levels: list[int], bounds: list[float], path: str) -> None:
    try:
        import matplotlib
    except ImportError:
        print("matplotlib is not installed: no picture (pip install matplotlib)")
        return
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, (left, right) = plt.subplots(1, 2, figsize=(10, 4.2), layout="constrained")
    left.plot(levels, bounds, "o-", color="tab:blue", label="upper bound (this run)")
    known = [level for level in levels if level in PUBLISHED]
    left.plot(known, [PUBLISHED[level] for level in known], "x", color="black", ms=9,
              label="published bound")
    left.axhline(QUANTUM, color="tab:green", ls="--", label=f"quantum value {QUANTUM}")
    left.set_xlabel("NPA level")
    left.set_ylabel("I3322 upper bound")
    left.set_xticks(levels)
    left.set_xlim(levels[0] - 0.3, levels[-1] + 0.3)
    left.legend()
    left.set_title("The bound against the level")

    gaps = [bound - QUANTUM for bound in bounds]
    right.semilogy(levels, gaps, "o-", color="tab:red")
    for level, gap, bound in zip(levels, gaps, bounds, strict=True):
        right.annotate(f"{bound:.7f}", (level, gap), textcoords="offset points", xytext=(-30, -16))
    right.set_xlabel("NPA level")
    right.set_ylabel(f"bound - {QUANTUM}")
    right.set_xticks(levels)
    right.set_xlim(levels[0] - 0.3, levels[-1] + 0.3)
    right.margins(y=0.2)
    right.set_title("Distance to the quantum value (log scale)")
    figure.suptitle("I3322 in the NPA hierarchy")
    figure.savefig(path, dpi=120)
    print(f"picture saved to {path}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--max-level", type=int, default=4, help="highest NPA level (default 4)")
    parser.add_argument("--plot", default="i3322_levels.png", help="where to save the picture")
    parser.add_argument("--no-plot", action="store_true", help="draw no picture")
    arguments = parser.parse_args()
    # The status column says when a solver's answer is inaccurate; cvxpy's warning would repeat it.
    warnings.filterwarnings("ignore", message="Solution may be inaccurate")

    print("level   size   upper bound   certified     published   solver     status        time")
    levels: list[int] = []
    bounds: list[float] = []  # NaN where the solver gave no value
    for level in range(1, arguments.max_level + 1):
        start = time.perf_counter()
        relaxation = i3322(level)
        solution = solve(relaxation, "maximize")
        elapsed = time.perf_counter() - start
        published = f"{PUBLISHED[level]:.6f}" if level in PUBLISHED else "-"
        size = relaxation.moment_matrices[0].size
        certified = "-" if solution.certified_bound is None else f"{solution.certified_bound:11.9f}"
        print(f"{level:>5}  {size:>5}   {solution.value:11.9f}   {certified:>11}   {published:>9}   "
              f"{solution.solver:<10} {solution.status:<12}{elapsed:6.1f} s")
        levels.append(level)
        bounds.append(math.nan if solution.value is None else solution.value)
    print(f"quantum value (limit of the hierarchy): {QUANTUM}")
    if not arguments.no_plot:
        plot(levels, bounds, arguments.plot)


if __name__ == "__main__":
    main()
