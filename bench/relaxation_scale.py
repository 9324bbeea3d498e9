"""relaxation_scale.py: relaxation builds in threads, and the export of a large moment matrix.

    python bench/relaxation_scale.py            # with tessarin installed (bench/setup.sh, or any venv)
    python bench/relaxation_scale.py --quick    # smaller problems

1. Threads. The build of a relaxation runs without the interpreter lock, so builds in several
   threads run side by side. The same relaxation is built `rounds` times in one thread, then
   rounds/2 times in each of two threads; the figure is the throughput of two threads over one
   (2.0 is perfect on two free cores). Wall time, best of three.
2. Export. as_row_col_data_format() of the moment matrix of the chained Bell game with 5 settings
   at level 4 (2,276 rows, 568,676 moments), followed by the full collection gc.collect() that the
   caller's next allocations would otherwise run over the exported objects: the export's real cost,
   in CPU time of the thread.

The machine is shared: figures move with its load (printed at the start).
"""

import argparse
import gc
import os
import threading
import time

from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables
from tessarin.relaxations import get_relaxation


def bell(settings, level):
    a = generate_noncommutative_variables("A", settings, projector=True)
    b = generate_noncommutative_variables("B", settings, projector=True, starting_index=settings)
    rules = {bj * ai: ai * bj for ai in a for bj in b}
    return lambda: get_relaxation(a + b, level, a[0] * b[0], substitutions=rules)


def best_of(runs, body):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        body()
        best = min(best, time.perf_counter() - start)
    return best


def threads(name, build, rounds):
    def serial():
        for _ in range(rounds):
            build()

    def parallel():
        workers = [threading.Thread(target=lambda: [build() for _ in range(rounds // 2)]) for _ in range(2)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()

    one = best_of(3, serial)
    two = best_of(3, parallel)
    print(f"{name:<16} {rounds:>6} {one:>10.3f} {two:>10.3f} {one / two:>10.2f}")


def export(name, build):
    matrix = build().moment_matrices[0]
    gc.collect()

    def best_of(runs, body):  # CPU time of this thread: the export and the collection run in it
        best = float("inf")
        for _ in range(runs):
            start = time.thread_time()
            body()
            best = min(best, time.thread_time() - start)
        return best

    def exported():
        data = matrix.as_row_col_data_format()
        gc.collect()
        del data

    def exported_alone():
        data = matrix.as_row_col_data_format()
        del data

    alone = best_of(3, exported_alone)
    with_collection = best_of(3, exported)
    positions = sum(len(p[0]) + (len(a[0]) if a is not None else 0)
                    for p, a in matrix.as_row_col_data_format().values())
    print(f"{name:<16} {matrix.size:>6} {positions:>10} {alone:>10.3f} {with_collection:>12.3f}"
          f" {with_collection * 1e9 / positions:>8.1f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    print(f"\n{'threads':<16} {'builds':>6} {'1 thread s':>10} {'2 threads s':>10} {'speed-up':>10}")
    threads("chsh L3", bell(2, 3), 200)
    threads("i3322 L3", bell(3, 3), 40)
    threads("chained 4 L3", bell(4, 3), 4 if args.quick else 10)
    print(f"\n{'export':<16} {'size':>6} {'positions':>10} {'export s':>10} {'+ collect s':>12} {'ns/pos':>8}")
    export("chained 4 L3" if args.quick else "chained 5 L4", bell(4, 3) if args.quick else bell(5, 4))


if __name__ == "__main__":
    main()
