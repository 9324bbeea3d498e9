"""polynomials_vs_sympy.py: polynomial arithmetic of tessarin against sympy, side by side.

Times, in both families (commutative variables, and non-commutative operators
against sympy symbols made with ``Symbol(..., commutative=False)``):

  * the sum of two large polynomials,
  * the product of two polynomials of a few hundred terms,
  * (x + y + z + 1)**8,

and prints each time with the ratio sympy / tessarin. Both sides compute the
same polynomials from the same random terms (integer coefficients); sympy
works on expressions with ``expand``, its cache cleared before each timed call
(a repeated sum would otherwise be a cache hit). For the commutative family the timings of
sympy's sparse polynomial ring (``sympy.polys.rings.ring``) are printed as well,
for reference: it is sympy's fastest representation, but it has no
non-commutative counterpart.

Requires sympy (not a dependency of tessarin):

    pip install sympy
    python bench/polynomials_vs_sympy.py [--quick]

Run it against an installed tessarin (from outside the source tree).
"""

import argparse
import math
import random
import sys
import time

import sympy
from sympy.core.cache import clear_cache
from sympy.polys.domains import ZZ
from sympy.polys.rings import ring

from tessarin.polynomials.commutative_polynomials import generate_commutative_variables
from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables


def best_of(runs, function, before=None):
    """The best time of `runs` calls, and the last result; `before` runs untimed before each call."""
    best = float("inf")
    for _ in range(runs):
        if before is not None:
            before()
        start = time.perf_counter()
        result = function()
        best = min(best, time.perf_counter() - start)
    return best, result


def balanced_sum(values):
    """Pairwise sum: building a large polynomial term by term would copy it each time."""
    values = list(values)
    while len(values) > 1:
        values = [values[i] + values[i + 1] if i + 1 < len(values) else values[i] for i in range(0, len(values), 2)]
    return values[0]


def product(factors, unit):
    result = unit
    for f in factors:
        result = result * f
    return result


def random_terms(rng, count, variables, max_degree, commutative):
    """`count` distinct monomials (tuples of variable indices) with non-zero integer coefficients."""
    available = (math.comb(variables + max_degree, max_degree) if commutative
                 else sum(variables**k for k in range(max_degree + 1)))
    if 2 * count > available:
        raise ValueError(f"{count} distinct monomials asked for, out of only {available}")
    seen = {}
    while len(seen) < count:
        degree = rng.randint(0, max_degree)
        word = tuple(rng.randrange(variables) for _ in range(degree))
        if commutative:
            word = tuple(sorted(word))
        seen.setdefault(word, rng.choice([-3, -2, -1, 1, 2, 3]))
    return list(seen.items())


class Family:
    def __init__(self, commutative, variables):
        self.commutative = commutative
        if commutative:
            self.ops, self.unit = generate_commutative_variables("x", variables, real=True, return_identity=True)
            self.symbols = sympy.symbols(f"x0:{variables}")
        else:
            self.ops, self.unit = generate_noncommutative_variables("A", variables, hermitian=True,
                                                                   return_identity=True)
            self.symbols = sympy.symbols(f"A0:{variables}", commutative=False)
        self.ring, *self.ring_gens = ring([f"x{i}" for i in range(variables)], ZZ) if commutative else (None,)

    def tessarin(self, terms):
        return balanced_sum(c * product([self.ops[i] for i in word], self.unit) for word, c in terms)

    def sympy(self, terms):
        return sympy.Add(*[c * sympy.Mul(*[self.symbols[i] for i in word]) for word, c in terms])

    def sympy_ring(self, terms):
        return self.ring.from_dict({tuple(word.count(i) for i in range(len(self.ring_gens))): c
                                    for word, c in terms}) if self.ring else None


def check_same(tessarin_value, sympy_value):
    """The two results hold the same number of terms (a cheap guard that both computed the same thing)."""
    tessarin_terms = len(tessarin_value.as_dict())
    sympy_terms = len(sympy.Add.make_args(sympy_value))
    if tessarin_terms != sympy_terms:
        raise SystemExit(f"mismatch: tessarin has {tessarin_terms} terms, sympy {sympy_terms}")
    return tessarin_terms


def report(name, terms, t_tessarin, t_sympy, t_ring=None):
    line = f"{name:<54} {terms:>6} terms  tessarin {t_tessarin * 1e3:9.3f} ms  sympy {t_sympy * 1e3:10.1f} ms  " \
           f"x{t_sympy / t_tessarin:8.0f}"
    if t_ring is not None:
        line += f"   (sympy ring {t_ring * 1e3:8.2f} ms, x{t_ring / t_tessarin:5.1f})"
    print(line, flush=True)


def run(quick):
    rng = random.Random(20240611)
    sizes = {"sum": 2_000 if quick else 20_000, "product": 100 if quick else 300}
    runs = 3 if quick else 5
    print(f"Python {sys.version.split()[0]}, sympy {sympy.__version__}; best of {runs} runs (sympy: one run of "
          "the slow cases)\n")
    for commutative in (True, False):
        # 16 variables: enough distinct monomials of degree <= 6 for the large sums.
        family = Family(commutative, variables=16)
        label = "commutative" if commutative else "non-commutative"

        # Sum of two large polynomials.
        a_terms = random_terms(rng, sizes["sum"], 16, 6, commutative)
        b_terms = random_terms(rng, sizes["sum"], 16, 6, commutative)
        ta, tb = family.tessarin(a_terms), family.tessarin(b_terms)
        sa, sb = family.sympy(a_terms), family.sympy(b_terms)
        t, t_result = best_of(runs, lambda: ta + tb)
        s, s_result = best_of(max(1, runs // 2), lambda: sa + sb, clear_cache)
        r = None
        if commutative:
            ra, rb = family.sympy_ring(a_terms), family.sympy_ring(b_terms)
            r, _ = best_of(runs, lambda: ra + rb)
        terms = check_same(t_result, s_result)
        report(f"{label}: sum of two {sizes['sum']}-term polynomials", terms, t, s, r)

        # Product of two polynomials of a few hundred terms.
        a_terms = random_terms(rng, sizes["product"], 16, 3, commutative)
        b_terms = random_terms(rng, sizes["product"], 16, 3, commutative)
        ta, tb = family.tessarin(a_terms), family.tessarin(b_terms)
        sa, sb = family.sympy(a_terms), family.sympy(b_terms)
        t, t_result = best_of(runs, lambda: ta * tb)
        s, s_result = best_of(1, lambda: sympy.expand(sa * sb), clear_cache)
        r = None
        if commutative:
            ra, rb = family.sympy_ring(a_terms), family.sympy_ring(b_terms)
            r, _ = best_of(runs, lambda: ra * rb)
        terms = check_same(t_result, s_result)
        report(f"{label}: product of two {sizes['product']}-term polynomials", terms, t, s, r)

        # (x + y + z + 1)**8.
        x, y, z = family.ops[:3]
        sx, sy, sz = family.symbols[:3]
        exponent = 6 if quick else 8
        t, t_result = best_of(runs, lambda: (x + y + z + 1) ** exponent)
        s, s_result = best_of(1, lambda: sympy.expand((sx + sy + sz + 1) ** exponent), clear_cache)
        r = None
        if commutative:
            rx, ry, rz = family.ring_gens[:3]
            r, _ = best_of(runs, lambda: (rx + ry + rz + 1) ** exponent)
        terms = check_same(t_result, s_result)
        report(f"{label}: (x + y + z + 1)**{exponent}", terms, t, s, r)
        print()


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="smaller sizes, for a smoke run")
    run(parser.parse_args().quick)
