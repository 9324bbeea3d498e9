"""Certified bounds: a bound on every moment from the relaxation's own constraints, and the bound of an
approximate dual solution charged against it.

The SDP is: maximize b.y subject to E y = d, G y >= h and each block M_j(y) PSD. For any multipliers
lam, mu and symmetric Z_j, with r = b + E'lam + G'mu + sum M_j'(Z_j), every feasible y has

    b.y = r.y - lam.d - mu.G y - sum <Z_j, M_j(y)>
        <= -lam.d - mu.h + max r.y + sum_k (-mu_k)+ (max G_k y - h_k) + sum_j (-lambda_min(Z_j))+ max tr M_j(y)

where each max is over the feasible set. So an interval [lo_v, hi_v] for every variable y_v that holds
on the whole feasible set turns any dual answer, however inaccurate, into a bound (the certified bound).

Where the intervals come from:

* contractions: when every operator is a projector, a unitary or a +-1 observable and <I> is fixed,
  |<m>| <= <I> for every moment (the bound of earlier releases, kept as it is);
* otherwise the constraints themselves, by propagation over the SDP's own data: each diagonal entry
  of a PSD block is a linear form that is >= 0, each moment inequality and equality a linear form with
  a bound; interval propagation through these forms bounds the moments on the diagonals (for a ball
  R - sum x_i^2 >= 0 the localising matrix's diagonal gives y_(2a + 2e_i) <= R y_(2a), hence
  y_(2a) <= R^|a|), and every 2x2 minor of a PSD block, |M_ij| <= sqrt(M_ii M_jj), bounds a moment
  that stands alone in an off-diagonal cell (|y_(a+b)| <= R^((|a|+|b|)/2) for the ball). Box
  constraints 1 - x_i^2 >= 0, operator constraints R - sum x_i^* x_i >= 0, moment bounds and
  normalised states all enter the same way.

Where a moment the bound needs has no finite interval (an unconstrained problem, for which the
relaxation's moments may run away), there is no certified bound and the certificate says which moment.
"""

from __future__ import annotations

import dataclasses
import logging
import math
from typing import Any

try:
    import numpy as np
    import scipy.sparse as sp
except ImportError:  # the solve extra is missing: tessarin.solve says so at its entry points
    np = None  # type: ignore[assignment]
    sp = None

_LOG = logging.getLogger("tessarin.solve.certificate")
_ROUNDS = 100  # of interval propagation, at most
_INFLATE = 1e-9  # relative widening of the intervals found, against the rounding of the propagation


@dataclasses.dataclass(frozen=True)
class Certificate:
    """A bound on the optimum of the relaxation that holds whatever the accuracy of the solver.

    Attributes:
        bound: the certified bound, in the sense of the problem (an upper bound when maximizing, a lower
            bound when minimizing), or None.
        moments: how the moments were bounded: "contractions" (every operator a projector, unitary or
            +-1 observable: |<m>| <= <I>), "constraints" (intervals derived from the relaxation's own
            constraints: balls, boxes, operator constraints R - sum x_i^* x_i >= 0, moment bounds), or
            None when no bound is known.
        reason: why there is no certified bound (None when there is one).
        value_certified: whether the reported value is itself on the safe side of the certified bound
            (not above it when minimizing, not below it when maximizing); False also when there is none.
    """

    bound: float | None
    moments: str | None
    reason: str | None
    value_certified: bool


@dataclasses.dataclass
class Intervals:
    """Per SDP variable, lo <= y <= hi on the whole feasible set (infinite where unknown)."""

    lo: Any
    hi: Any
    source: str  # "contractions" or "constraints"

    def upper(self, coefficients: Any) -> float:
        """max of coefficients . y over the box (inf when unbounded)."""
        coefficients = np.asarray(coefficients, dtype=float)
        nonzero = coefficients != 0
        if not nonzero.any():
            return 0.0
        c = coefficients[nonzero]
        values = np.where(c > 0, c * self.hi[nonzero], c * self.lo[nonzero])
        return float(values.sum())

    def unbounded(self, coefficients: Any) -> int | None:
        """A variable with a nonzero coefficient whose interval is infinite on the side that matters."""
        coefficients = np.asarray(coefficients, dtype=float)
        side = np.where(coefficients > 0, self.hi, np.where(coefficients < 0, -self.lo, 0.0))
        bad = np.flatnonzero(~np.isfinite(side))
        return int(bad[0]) if len(bad) else None


def uniform(size: int, bound: float) -> Intervals:
    return Intervals(np.full(size, -bound), np.full(size, bound), "contractions")


def _diagonal_and_minors(blocks: list[Any], size: int) -> tuple[Any, Any]:
    """The diagonal of every block as rows over y (one row per diagonal entry, all blocks stacked), and
    the terms of the off-diagonal cells: (i, j, variable, coefficient, cell), i and j rows of the stacked
    diagonal, cell a number shared by the terms of one cell."""
    diagonals, singles, offset, numbered = [], [], 0, 0
    for block in blocks:
        rows, cols, variables, data = block.coordinates
        rows, cols, variables = (np.asarray(a, dtype=np.int64) for a in (rows, cols, variables))
        data = np.asarray(data, dtype=float)
        n = block.dim
        diagonal = rows == cols
        matrix = sp.csr_matrix((data[diagonal], (rows[diagonal], variables[diagonal])), shape=(n, size))
        matrix.sum_duplicates()
        diagonals.append(matrix)
        off = (rows < cols) & (data != 0)
        _, cell = np.unique(rows[off] * n + cols[off], return_inverse=True)
        cell = cell.reshape(-1)
        i, j = rows[off], cols[off]
        singles.append(np.stack([i + offset, j + offset, variables[off], np.zeros(len(i)),
                                 cell + numbered]).astype(float))
        singles[-1][3] = data[off]
        numbered += int(cell.max()) + 1 if len(cell) else 0
        offset += n
    diagonal = sp.vstack(diagonals, format="csr") if diagonals else sp.csr_matrix((0, size))
    single = np.concatenate(singles, axis=1) if singles else np.zeros((5, 0))
    return diagonal, single


def propagate(blocks: list[Any], E: Any, d: Any, G: Any, h: Any, size: int) -> Intervals:
    """Intervals of the variables implied by the linear constraints, the nonnegative diagonals of the
    PSD blocks and their 2x2 minors (see the module docstring)."""
    lo, hi = np.full(size, -np.inf), np.full(size, np.inf)
    diagonal, single = _diagonal_and_minors(blocks, size)
    pieces, targets = [diagonal], [np.zeros(diagonal.shape[0])]
    if G.shape[0]:
        pieces.append(sp.csr_matrix(G))
        targets.append(np.asarray(h, dtype=float))
    if E.shape[0]:
        pieces.extend([sp.csr_matrix(E), -sp.csr_matrix(E)])
        targets.extend([np.asarray(d, dtype=float), -np.asarray(d, dtype=float)])
    A = sp.vstack(pieces, format="coo")
    t = np.concatenate(targets)
    k, v, c = A.row.astype(np.int64), A.col.astype(np.int64), A.data.astype(float)
    keep = c != 0
    k, v, c = k[keep], v[keep], c[keep]
    m = A.shape[0]
    positive = c > 0
    Dk = diagonal.tocoo()
    dk, dv, dc = Dk.row.astype(np.int64), Dk.col.astype(np.int64), Dk.data.astype(float)
    si, sj, sv, sc = single[0].astype(np.int64), single[1].astype(np.int64), single[2].astype(np.int64), single[3]
    scell = single[4].astype(np.int64)
    cells = int(scell.max()) + 1 if len(scell) else 0
    with np.errstate(invalid="ignore", over="ignore"):
        for _ in range(_ROUNDS):
            before_lo, before_hi = lo.copy(), hi.copy()
            # Linear rows: c_v y_v >= t - (the largest the other terms can be).
            contribution = np.where(positive, c * hi[v], c * lo[v])
            infinite = ~np.isfinite(contribution)
            finite_part = np.where(infinite, 0.0, contribution)
            total = np.bincount(k, weights=finite_part, minlength=m)
            count = np.bincount(k, weights=infinite.astype(float), minlength=m)
            usable = (count[k] - infinite) == 0
            value = (t[k] - (total[k] - finite_part)) / c
            up = usable & positive
            np.maximum.at(lo, v[up], value[up])
            down = usable & ~positive
            np.minimum.at(hi, v[down], value[down])
            # 2x2 minors: |sum_w c_w y_w| <= sqrt(M_ii M_jj) for an off-diagonal cell, so
            # |c_v y_v| <= sqrt(M_ii M_jj) + sum_{w != v} |c_w| max |y_w| (the cells of a relaxation
            # split into blocks hold a moment often only beside others).
            if len(si):
                top = np.bincount(dk, weights=np.where(dc > 0, dc * hi[dv], dc * lo[dv]), minlength=diagonal.shape[0])
                both = np.maximum(top[si], 0.0) * np.maximum(top[sj], 0.0)
                size = abs(sc) * np.maximum(abs(lo[sv]), abs(hi[sv]))
                unknown = ~np.isfinite(size)
                known_size = np.where(unknown, 0.0, size)
                others = np.bincount(scell, weights=known_size, minlength=cells)[scell] - known_size
                open_others = np.bincount(scell, weights=unknown.astype(float), minlength=cells)[scell] - unknown
                reach = np.where(open_others == 0, (np.sqrt(both) + others) / abs(sc), np.inf)
                ok = np.isfinite(reach)
                np.minimum.at(hi, sv[ok], reach[ok])
                np.maximum.at(lo, sv[ok], -reach[ok])
            moved_lo = (lo > before_lo) & (np.isinf(before_lo) | (lo - before_lo > 1e-12 * (1 + abs(lo))))
            moved_hi = (hi < before_hi) & (np.isinf(before_hi) | (before_hi - hi > 1e-12 * (1 + abs(hi))))
            if not (moved_lo.any() or moved_hi.any()):
                break
    widen = _INFLATE * (1.0 + np.maximum(abs(np.where(np.isfinite(lo), lo, 0)), abs(np.where(np.isfinite(hi), hi, 0))))
    return Intervals(lo - widen, hi + widen, "constraints")


def certified_value(blocks: list[Any], E: Any, d: Any, G: Any, h: Any, b: Any, raw: Any,
                    box: Intervals) -> tuple[float | None, int | None]:
    """The certified upper bound on b.y from the dual answer ``raw`` (lam, mu, gram), or (None, the
    variable whose missing bound prevents it)."""
    lam, mu = np.asarray(raw.lam, dtype=float), np.asarray(raw.mu, dtype=float)
    if not (np.isfinite(lam).all() and np.isfinite(mu).all()):
        return None, None
    dual = float(-(lam @ d) - (mu @ h)) if len(lam) or len(mu) else 0.0
    residual = np.asarray(b, dtype=float) + E.T @ lam + G.T @ mu
    charge = 0.0
    for block, Z in zip(blocks, raw.gram or []):
        residual = residual + block.adjoint(Z)
        if not np.isfinite(Z).all():
            return None, None
        lowest = float(np.linalg.eigvalsh(Z)[0]) if Z.size else 0.0
        if lowest < 0:
            rows, cols, variables, data = block.coordinates
            on = rows == cols
            trace = np.bincount(variables[on], weights=data[on], minlength=len(box.lo))
            missing = box.unbounded(trace)
            if missing is not None:
                return None, missing
            charge += -lowest * max(box.upper(trace), 0.0)
    missing = box.unbounded(residual)
    if missing is not None:
        return None, missing
    total = dual + box.upper(residual) + charge
    negative = np.flatnonzero(mu < 0)
    for row in negative.tolist():
        start, end = G.indptr[row], G.indptr[row + 1]
        coefficients = np.zeros(len(box.lo))
        coefficients[G.indices[start:end]] = G.data[start:end]
        missing = box.unbounded(coefficients)
        if missing is not None:
            return None, missing
        total += -float(mu[row]) * max(box.upper(coefficients) - float(h[row]), 0.0)
    return (total if math.isfinite(total) else None), None


def make(bound: float | None, source: str | None, reason: str | None, value: float | None,
         sense: str) -> Certificate:
    """The certificate of a solution (bound in the sense of the problem), logged when there is none."""
    if bound is None:
        _LOG.info("No certified bound: %s", reason)
        return Certificate(None, None, reason, False)
    if value is None:
        certified = False
    else:
        certified = value <= bound if sense == "minimize" else value >= bound
        if not certified:
            side = "above the certified lower" if sense == "minimize" else "below the certified upper"
            _LOG.info("The value %r is %s bound %r: it is not proven to be a bound.", value, side, bound)
    return Certificate(bound, source, None, certified)


def _contraction_bound(relaxation: Any) -> float | None:
    """A bound on the modulus of every moment, when every operator is a contraction (x*x rewrites to the
    identity or to x) and <I> of every moment matrix is fixed; None otherwise."""
    if _split(relaxation):
        # The generating sets of a relaxation split into blocks are the bases of their first blocks:
        # they need not hold every operator (a first block {1, x0^2, x1^2} holds none), and the
        # operators they miss would pass unchecked.
        return None
    letters: list[Any] = []
    for monomials in relaxation.generating_sets.values():
        letters.extend(m for m in monomials if len(m) == 1)
    if not letters:
        return None
    for letter in letters:
        square = relaxation.rewrite(letter.adjoint() * letter)
        if not type(square).__name__.endswith("Monomial"):
            return None
        if len(square) != 0 and not (len(square) == 1 and str(square) == str(letter)):
            return None
    # A commutative generating set need not hold every variable (term sparsity keeps x_i x_j and x_i^2,
    # not x_i): each element m is checked too. With contractions q = m^2 rewrites to a product of
    # distinct variables (projectors among them), and q^2 to no longer a monomial; a variable that is no
    # contraction makes q^2 grow (x^2 into x^4).
    commutative = "NonCommutative" not in type(relaxation).__name__
    for monomials in relaxation.generating_sets.values() if commutative else ():
        for monomial in monomials:
            if len(monomial) == 0:
                continue
            square = relaxation.rewrite(monomial.adjoint() * monomial)
            if not type(square).__name__.endswith("Monomial"):
                return None
            fourth = relaxation.rewrite(square.adjoint() * square)
            if not type(fourth).__name__.endswith("Monomial") or len(fourth) > len(square):
                return None
    identities = {}
    for polynomial, value in relaxation.moment_equalities:
        terms = polynomial.as_dict()
        if len(terms) == 1:
            ((monomial, coefficient),) = terms.items()
            if len(monomial) == 0 and coefficient != 0:
                identities[monomial.moment_matrix_id] = abs(complex(value) / complex(coefficient))
    if set(identities) != set(relaxation.moment_matrices):
        return None
    return max(identities.values(), default=1.0)


def _split(relaxation: Any) -> bool:
    """Whether the relaxation is split into blocks (term sparsity, sign symmetries, or more cliques than
    moment matrix keys): its blocks after the first of a moment matrix are localising matrices of 1 >= 0."""
    if getattr(relaxation, "term_sparsity_steps", None):
        return True
    for polynomials in relaxation.inequalities.values():
        for polynomial in polynomials:
            terms = polynomial.as_dict()
            if len(terms) == 1:
                ((monomial, coefficient),) = terms.items()
                if len(monomial) == 0 and coefficient == 1:
                    return True
    return False


def _moment_name(sdp: Any, variable: int) -> str:
    """The moment (and part) that SDP variable ``variable`` of the relaxation stands for."""
    try:
        starts = np.asarray(sdp.starts, dtype=np.int64)
        at = int(np.searchsorted(starts, variable, side="right")) - 1
        part = "" if variable == starts[at] else "the imaginary part of "
        return f"{part}<{sdp.monomials[at]}>"
    except (IndexError, TypeError, ValueError, AttributeError):
        return f"the SDP variable {variable}"


def intervals(sdp: Any) -> Intervals:
    """Intervals of the variables of ``sdp`` on its feasible set: from contractions when they apply, else
    from the constraints (infinite where nothing bounds a variable). After a symmetry reduction the
    intervals of the moments of the SDP as it was, mapped to the reduced variables (with contractions
    every reduced variable is plus or minus the moment of a product of contractions: the same bound)."""
    # Kept on the SDP for the runs that follow (recovery); valid while its blocks and size are the same
    # (a copy with one more constraint, as the runaway check makes, has a smaller feasible set).
    cached = getattr(sdp, "_certify_intervals", None)
    if cached is not None and cached[0] is sdp.blocks and cached[1] == sdp.size:
        known: Intervals = cached[2]
        return known
    bound = _contraction_bound(sdp.relaxation)
    if bound is not None:
        box = uniform(sdp.size, bound)
    elif getattr(sdp, "unreduced", None) is not None:
        full = intervals(sdp.unreduced)
        lo, hi = sdp.reduction.intervals(full.lo, full.hi)
        box = Intervals(lo, hi, full.source)
    else:
        box = propagate(sdp.blocks, sdp.E, sdp.d, sdp.G, sdp.h, sdp.size)
    sdp._certify_intervals = (sdp.blocks, sdp.size, box)
    return box


def certificate(sdp: Any, raw: Any, value: float | None) -> Certificate:
    """The certificate of the answer ``raw`` of the solver to ``sdp`` (reported ``value`` in the sense of
    the problem)."""
    sense = sdp.sense
    if raw is None or raw.lam is None or raw.mu is None:
        return make(None, None, "the solver gave no dual answer", value, sense)
    try:
        box = intervals(sdp)
        bound, missing = certified_value(sdp.blocks, sdp.E, sdp.d, sdp.G, sdp.h, sdp.b, raw, box)
    except (ValueError, ArithmeticError, np.linalg.LinAlgError) as error:
        return make(None, None, f"the bound could not be computed ({error})", value, sense)
    if bound is None:
        if missing is None:
            reason = "the solver gave no finite dual answer"
        else:
            name = _moment_name(sdp, missing) if getattr(sdp, "unreduced", None) is None else "a moment"
            reason = (f"no bound on the moments is known: {name} is not bounded by the relaxation's "
                      f"constraints (a redundant constraint R - sum x_i^2 >= 0 on the variables of each "
                      f"moment matrix, with R large enough to hold the optimum, bounds every moment)")
        return make(None, None, reason, value, sense)
    signed = bound if sense == "maximize" else -bound
    return make(signed, box.source, None, value, sense)
