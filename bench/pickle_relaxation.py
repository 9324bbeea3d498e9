"""pickle_relaxation.py: shipping a large relaxation by pickle against building it again.

    python bench/pickle_relaxation.py            # options: --quick, --repeat N

For each problem, side by side: the time to build the relaxation (get_relaxation), the size of its
pickle and the time to write it (pickle.dumps) and read it back (pickle.loads), and, for scale, the
size of the same moment matrices as plain Python data (the as_row_col_data_format() dictionaries,
pickled), which is what a pool would ship without tessarin's binary form. The read-back relaxation is
checked to export the same moment matrices as the original.

Problems: Bell scenarios in two-outcome Collins-Gisin projector form with commuting parties (I3322 at
levels 3 and 4, the chained Bell game with 5 settings at level 3) and a dense random hermitian
quartic in 4 non-commutative operators at level 3. Times are the best of --repeat runs.
"""

import argparse
import pickle
import random
import time

from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables
from tessarin.relaxations import get_relaxation


def bell(settings, level, label):
    p = generate_noncommutative_variables("P", settings, projector=True)
    q = generate_noncommutative_variables("Q", settings, projector=True, starting_index=settings)
    rules = {y * x: x * y for x in p for y in q}
    objective = sum((p[i] * q[j] for i in range(settings) for j in range(settings)), -p[0] - q[0])
    return label, lambda: get_relaxation(p + q, level, objective, substitutions=rules)


def random_quartic(operators, level, label):
    a = generate_noncommutative_variables("A", operators, hermitian=True)
    rng = random.Random(1)
    words = [[]]
    for _ in range(4):
        words += [w + [v] for w in words if len(w) < 4 for v in a][: 400]
    polynomial = 0
    for word in words[1:]:
        term = word[0]
        for v in word[1:]:
            term = term * v
        polynomial = polynomial + rng.uniform(-1, 1) * term
    objective = polynomial + polynomial.adjoint()
    return label, lambda: get_relaxation(a, level, objective)


def best(function, repeat):
    times = []
    result = None
    for _ in range(repeat):
        started = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - started)
    return min(times), result


def exported(relaxation):
    return {k: m.as_row_col_data_format() for k, m in relaxation.moment_matrices.items()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--repeat", type=int, default=3)
    options = parser.parse_args()
    problems = [bell(3, 3, "I3322 level 3"), random_quartic(4, 3, "NC quartic, 4 ops, level 3")]
    if not options.quick:
        problems += [bell(3, 4, "I3322 level 4"), bell(5, 3, "chained 5 settings level 3")]
    header = (f"{'problem':28} {'size':>6} {'moments':>8} {'build s':>9} {'dumps s':>9} {'loads s':>9} "
              f"{'pickle MB':>10} {'plain-data MB':>14} {'build/loads':>12}")
    print(header)
    for label, build in problems:
        build_time, relaxation = best(build, options.repeat)
        dumps_time, data = best(lambda: pickle.dumps(relaxation, protocol=pickle.HIGHEST_PROTOCOL), options.repeat)
        loads_time, back = best(lambda: pickle.loads(data), options.repeat)
        plain = exported(relaxation)
        assert exported(back).keys() == plain.keys()
        for k in plain:
            assert {str(m): v for m, v in exported(back)[k].items()} == {str(m): v for m, v in plain[k].items()}
        plain_size = len(pickle.dumps(plain, protocol=pickle.HIGHEST_PROTOCOL))
        matrix = relaxation.moment_matrices[0]
        moments = len(plain[0])
        print(f"{label:28} {matrix.size:>6} {moments:>8} {build_time:>9.3f} {dumps_time:>9.4f} {loads_time:>9.4f} "
              f"{len(data) / 1e6:>10.2f} {plain_size / 1e6:>14.2f} {build_time / loads_time:>11.1f}x")


if __name__ == "__main__":
    main()
