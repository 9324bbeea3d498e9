"""first_solve.py: the first native solve of a fresh process, and what it imports.

Each figure comes from a new Python process that builds CHSH at level 1 and times the import of
``tessarin.solve`` (numpy, scipy.sparse and the solvers' modules), its first ``solve`` call (the solver
chosen by default: Clarabel, and the symmetry search) and a second call. Side by side: a process that
had imported cvxpy before (what every first solve paid when solve imported it) and one that has not; the
solve imports cvxpy only for build_problem and the solvers reached through it.

Run with: PYTHONPATH=python python bench/first_solve.py
"""

import subprocess
import sys
import textwrap

SCRIPT = textwrap.dedent("""
    import sys, time
    if {preload}:
        import cvxpy  # what a first solve cost when it imported the modelling layer
    from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables
    from tessarin.relaxations import get_relaxation
    a = generate_noncommutative_variables("A", 2, hermitian=True)
    b = generate_noncommutative_variables("B", 2, starting_index=2, hermitian=True)
    rules = {{y * x: x * y for x in a for y in b}} | {{v * v: 1 for v in a + b}}
    relaxation = get_relaxation(a + b, 1, a[0] * b[0] + a[0] * b[1] + a[1] * b[0] - a[1] * b[1],
                                substitutions=rules)
    start = time.perf_counter()
    import tessarin.solve
    imported = time.perf_counter()
    first = tessarin.solve.solve(relaxation)
    middle = time.perf_counter()
    tessarin.solve.solve(relaxation)
    end = time.perf_counter()
    print(imported - start, middle - imported, end - middle, "cvxpy" in sys.modules, first.value)
""")


def run(preload: bool, repeats: int = 3) -> tuple[float, float, float, bool, float]:
    best = None
    for _ in range(repeats):
        out = subprocess.run([sys.executable, "-c", SCRIPT.format(preload=preload)], capture_output=True, text=True,
                             check=True).stdout.split()
        figures = (float(out[0]), float(out[1]), float(out[2]), out[3] == "True", float(out[4]))
        best = figures if best is None or figures[0] + figures[1] < best[0] + best[1] else best
    assert best is not None
    return best


if __name__ == "__main__":
    print(f"{'CHSH level 1, default solver (best of 3)':44s} {'import':>10s} {'first solve':>12s} {'second':>10s} "
          f"{'cvxpy imported':>15s}")
    for label, preload in (("native solve (cvxpy not imported)", False), ("cvxpy imported first", True)):
        load, first, second, imported, value = run(preload)
        print(f"{label:44s} {load:8.3f} s {first:10.3f} s {second:8.3f} s {str(imported):>15s}   (value {value:.6f})")
