"""symmetry_search.py: the default solve with and without the automatic symmetry search, side by side.

    python bench/symmetry_search.py             # every workload below
    python bench/symmetry_search.py --quick     # without I3322 level 5
    python bench/symmetry_search.py --only ising_6 heisenberg_6

For each workload: the size of the moment matrix, then ``solve(relaxation)`` with default arguments
("auto": the search runs) and with ``symmetries=False``, each in a fresh subprocess (so each pays the
same imports), timed around the solve alone; "budget" is the time the search is given (a tenth of the
solve's estimated time; 0: too small a problem to search), "search" the time of the search and reduction on
their own (``tessarin._symmetry.automatic_reduction`` on a fresh SDP with that budget), "found" the reduced
size (variables, largest block) or "none". Values are the bounds, which must agree.

Mermin: <A0B0C1 + A0B1C0 + A1B0C0 - A1B1C1>, three parties of +-1 observables at level 2 (quantum value
4). Svetlichny: Mermin plus its conjugate at "1 + AB + AC + BC" (size 19; quantum value 4 sqrt 2).
CGLMP with three outcomes at level 2 (size 41; 2.914854). I3322 in Collins-Gisin form (0.2508754).
Complex relaxations (minimised; level 2 of the Pauli algebra, whose moment matrix the solvers see as its
real embedding of twice the size): the transverse-field Ising ring of six spins, -sum Z_i Z_(i+1) -
sum X_i (ground energy -7.7274066), and the Heisenberg ring of six spins, sum X_i X_(i+1) + Y_i Y_(i+1)
+ Z_i Z_(i+1) (ground energy -11.2111026; level 2 gives a lower bound).
"""

import argparse
import json
import subprocess
import sys
import time

WORKLOADS = {
    "mermin": "Mermin, level 2",
    "svetlichny": "Svetlichny, 1+AB+AC+BC",
    "cglmp": "CGLMP 3, level 2",
    "i3322_4": "I3322, level 4",
    "i3322_5": "I3322, level 5",
    "ising_6": "Ising ring 6 (complex)",
    "heisenberg_6": "Heisenberg ring 6 (cx)",
}
# Workloads whose bound is a minimum.
MINIMISED = ("ising_6", "heisenberg_6")


def build(name):
    from tessarin.algebras import DichotomicScenario
    from tessarin.relaxations import relax

    if name in ("mermin", "svetlichny"):
        s = DichotomicScenario([2, 2, 2])
        (a0, a1), (b0, b1), (c0, c1) = s.observables
        mermin = a0 * b0 * c1 + a0 * b1 * c0 + a1 * b0 * c0 - a1 * b1 * c1
        if name == "mermin":
            return relax(s.variables, 2, mermin, rules=s.rules, parties=s.parties)
        conjugate = a1 * b1 * c0 + a1 * b0 * c1 + a0 * b1 * c1 - a0 * b0 * c0
        return relax(s.variables, "1 + AB + AC + BC", mermin + conjugate, rules=s.rules, parties=s.parties)
    if name in MINIMISED:
        from tessarin.algebras import PauliAlgebra

        sites = int(name.split("_")[1])
        p = PauliAlgebra(sites)
        bonds = [(i, (i + 1) % sites) for i in range(sites)]
        if name.startswith("ising"):
            hamiltonian = sum(-p.Z[i] * p.Z[j] - p.X[i] for i, j in bonds)
        else:
            hamiltonian = sum(p.X[i] * p.X[j] + p.Y[i] * p.Y[j] + p.Z[i] * p.Z[j] for i, j in bonds)
        return relax(p.variables, 2, hamiltonian, rules=p.rules)
    if name == "cglmp":
        sys.path.insert(0, "examples")
        from bell_scenarios import cglmp_relaxation

        return cglmp_relaxation(2)
    level = int(name.split("_")[1])
    from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables
    from tessarin.relaxations import get_relaxation

    p = generate_noncommutative_variables("P", 3, projector=True)
    q = generate_noncommutative_variables("Q", 3, starting_index=3, projector=True)
    table = [[1, 1, 1], [1, 1, -1], [1, -1, 0]]
    objective = -2 * p[0] - p[1] - q[0] + sum(table[x][y] * p[x] * q[y] for x in range(3) for y in range(3))
    return get_relaxation(p + q, level, objective, substitutions={b * a: a * b for a in p for b in q})


def warm_up():
    """One small solve first, so that the figures leave out the imports of the first solve."""
    from tessarin.algebras import DichotomicScenario
    from tessarin.relaxations import relax
    from tessarin.solve import solve

    s = DichotomicScenario([2, 2])
    (a0, a1), (b0, b1) = s.observables
    solve(relax(s.variables, 1, a0 * b0 + a0 * b1 + a1 * b0 - a1 * b1, rules=s.rules), symmetries=False)


def child(name, mode):
    from tessarin import _symmetry
    from tessarin.solve import _Sdp, solve

    relaxation = build(name)
    sense = "minimize" if name in MINIMISED else "maximize"
    size = relaxation.moment_matrices[0].size
    result = {"size": size}
    if mode == "search":
        sdp = _Sdp(relaxation, sense)
        start = time.perf_counter()
        budget = _symmetry.search_budget(sdp)
        found = _symmetry.automatic_reduction(sdp, budget)
        result["time"] = time.perf_counter() - start
        result["budget"] = budget
        result["found"] = f"{found.size} vars, block {max(b.dim for b in found.blocks)}" if found else "none"
    else:
        warm_up()
        start = time.perf_counter()
        solution = solve(relaxation, sense) if mode == "auto" else solve(relaxation, sense, symmetries=False)
        result["time"] = time.perf_counter() - start
        result["value"] = solution.value
        result["status"] = solution.status
    print(json.dumps(result))


def run(name, mode):
    out = subprocess.run([sys.executable, __file__, "--child", name, mode], capture_output=True, text=True, check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--child", nargs=2)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--only", nargs="+", choices=list(WORKLOADS))
    args = parser.parse_args()
    if args.child:
        child(*args.child)
        return
    names = args.only or [n for n in WORKLOADS if not (args.quick and n == "i3322_5")]
    print(f"{'workload':<24}{'size':>6}{'auto s':>10}{'off s':>10}{'budget s':>10}{'search s':>10}  {'found':<22}"
          f"{'value auto':>14}{'value off':>14}")
    for name in names:
        auto, off, search = run(name, "auto"), run(name, "off"), run(name, "search")
        print(f"{WORKLOADS[name]:<24}{auto['size']:>6}{auto['time']:>10.3f}{off['time']:>10.3f}"
              f"{search['budget']:>10.3f}{search['time']:>10.3f}  {search['found']:<22}{auto['value']:>14.7f}"
              f"{off['value']:>14.7f}", flush=True)


if __name__ == "__main__":
    main()
