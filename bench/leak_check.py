"""Leak check of the Python entry points: relax, normal_form, the algebras, the solver hand-off and
the forms of the SDP export, write_sdpa and read_sdpa_solution, and pickling.

Each entry point is called `--calls` times (10^4 by default) after a warm-up of the same length;
between the end of the warm-up and the end of the run the script measures

  - the blocks the interpreter has allocated (sys.getallocatedblocks),
  - the live objects the garbage collector tracks (len(gc.get_objects())),
  - the bytes traced by tracemalloc (Python allocations, by the allocator),
  - the resident memory of the process (the extension's own C++ allocations included),

and prints them per call. A leak of one reference per call shows as about one block and one
object per call; the check fails (exit status 1) when blocks or objects grow by more than 0.1 per
call, traced memory by more than 64 bytes per call or resident memory by more than 16 MiB over the
run. (Caches of the interpreter and of the standard library leave a few hundred blocks over 10^4
calls: 0.03 per call for relax.) Release builds have no sys.gettotalrefcount, so blocks and
objects stand in for reference counts.

    python bench/leak_check.py [--calls N] [--only NAME ...]
"""

import argparse
import gc
import os
import pickle
import sys
import tempfile
import tracemalloc

from tessarin.algebras import BellScenario, BosonicModes, FermionicModes, PauliAlgebra
from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables
from tessarin.relaxations import normal_form, relax

PER_CALL_LIMITS = {"blocks": 0.1, "objects": 0.1, "traced": 64}
RESIDENT_LIMIT = 16 * 1024 * 1024


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def measure():
    gc.collect()
    return {"blocks": sys.getallocatedblocks(), "objects": len(gc.get_objects()),
            "traced": tracemalloc.get_traced_memory()[0], "resident": resident_bytes()}


def entry_points(directory):
    chsh = BellScenario([[2, 2], [2, 2]])
    objective = chsh.correlator(0, 0) + chsh.correlator(0, 1) + chsh.correlator(1, 0) - chsh.correlator(1, 1)
    relaxation = relax(chsh.variables, "1 + AB", objective, rules=chsh.rules, parties=chsh.parties)
    a = generate_noncommutative_variables("A", 3)
    splitting = {a[0]: a[1] + a[2]}
    data = pickle.dumps(relaxation)
    path = os.path.join(directory, "chsh.dat-s")

    def solve_hand_off():
        from tessarin import solve

        solve.solver_memory_estimates(relaxation)
        solve._Sdp(relaxation, "maximize")

    def export_forms():
        from tessarin._accelerate import relaxations as extension

        extension._export_sdp(relaxation, True)
        extension._export_sdp(relaxation, False)
        extension._flat_sdp(relaxation)
        extension._sdp_blocks(relaxation)
        try:
            extension._export_sdp(3, True)
        except TypeError:
            pass

    def write_sdpa():
        from tessarin.solve import write_sdpa

        write_sdpa(relaxation, path)

    def refused_relax():
        try:
            relax(chsh.variables, "1 + AB", b"x", parties={"": chsh.parties["A"]})
        except ValueError:
            pass

    def refused_normal_form():
        try:
            normal_form(a[0] ** 30, splitting)
        except ValueError:
            pass

    return {
        "relax": lambda: relax(chsh.variables, "1 + AB", objective, rules=chsh.rules, parties=chsh.parties),
        "relax refused": refused_relax,
        "normal_form": lambda: normal_form(a[0] ** 6, splitting),
        "normal_form refused": refused_normal_form,
        "algebras": lambda: (BellScenario([[2, 3], [2]]), PauliAlgebra(2), FermionicModes(2).number(1),
                             BosonicModes(2).number(0)),
        "solve hand-off": solve_hand_off,
        "SDP export": export_forms,
        "write_sdpa": write_sdpa,
        "pickling": lambda: pickle.loads(data),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=10_000)
    parser.add_argument("--only", nargs="*")
    options = parser.parse_args()
    tracemalloc.start()
    failed = []
    with tempfile.TemporaryDirectory() as directory:
        points = entry_points(directory)
        print(f"{'entry point':22} {'calls':>7} {'blocks/call':>12} {'objects/call':>13} {'traced B/call':>14} "
              f"{'resident MiB':>13}")
        for name, call in points.items():
            if options.only and name not in options.only:
                continue
            try:
                for _ in range(options.calls):
                    call()
            except ImportError as error:  # the solvers are an optional extra
                print(f"{name:22} skipped: {error}")
                continue
            before = measure()
            for _ in range(options.calls):
                call()
            after = measure()
            growth = {key: after[key] - before[key] for key in before}
            print(f"{name:22} {options.calls:>7} {growth['blocks'] / options.calls:>12.4f} "
                  f"{growth['objects'] / options.calls:>13.4f} {growth['traced'] / options.calls:>14.2f} "
                  f"{growth['resident'] / 2**20:>13.2f}")
            if (any(growth[key] > limit * options.calls for key, limit in PER_CALL_LIMITS.items())
                    or growth["resident"] > RESIDENT_LIMIT):
                failed.append(name)
    if failed:
        print("growth beyond the limits:", ", ".join(failed))
        return 1
    print("no growth")
    return 0


if __name__ == "__main__":
    sys.exit(main())
