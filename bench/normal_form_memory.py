"""Peak memory and time of large normal forms: A0^k under A0 -> A1 + A2 (2^k terms).

Each case runs in a fresh process, so its peak resident memory (ru_maxrss) is its own; the
baseline (the interpreter with tessarin imported and the operators made) is printed beside it.
With --compare PATH, the same cases run against a second build of tessarin (a directory to put
first on PYTHONPATH, such as a checkout of an earlier version with its extension built) and the
two are printed side by side.

    python bench/normal_form_memory.py [--powers 18 19] [--compare PATH]
"""

import argparse
import json
import os
import subprocess
import sys

CASE = """
import json, resource, sys, time
from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables
from tessarin.relaxations import normal_form
a = generate_noncommutative_variables("A", 3)
power = a[0] ** {k}
baseline = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
started = time.perf_counter()
form = normal_form(power, {{a[0]: a[1] + a[2]}})
seconds = time.perf_counter() - started
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(json.dumps({{"terms": len(form.as_dict()) if {k} <= 16 else None, "seconds": seconds,
                  "baseline_mb": baseline / 1024, "peak_mb": peak / 1024}}))
"""


def run(k, path):
    env = dict(os.environ)
    if path:
        env["PYTHONPATH"] = path
    result = subprocess.run([sys.executable, "-c", CASE.format(k=k)], capture_output=True, text=True, env=env)
    if result.returncode != 0:
        return {"error": result.stderr.strip().splitlines()[-1]}
    return json.loads(result.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--powers", type=int, nargs="*", default=[16, 18, 19])
    parser.add_argument("--compare", help="a directory holding another build of the tessarin package")
    options = parser.parse_args()
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python")
    builds = [("this build", os.environ.get("PYTHONPATH") or here)]
    if options.compare:
        builds.append(("compared", options.compare))
    print(f"{'k':>3} {'terms':>8} " + " ".join(f"{name + ' peak MB':>22} {'s':>6}" for name, _ in builds)
          + f" {'bytes/term':>24}")
    for k in options.powers:
        cells, per_term = [], []
        for _, path in builds:
            figures = run(k, path)
            if "error" in figures:
                cells.append(f"{figures['error'][:22]:>22} {'':>6}")
                per_term.append("-")
                continue
            peak, base = figures["peak_mb"], figures["baseline_mb"]
            cells.append(f"{peak:>12.0f} (base {base:>3.0f}) {figures['seconds']:>6.2f}")
            per_term.append(f"{(figures['peak_mb'] - figures['baseline_mb']) * 2**20 / 2**k:.0f}")
        print(f"{k:>3} {2**k:>8} " + " ".join(cells) + f" {' / '.join(per_term):>24}")


if __name__ == "__main__":
    main()
