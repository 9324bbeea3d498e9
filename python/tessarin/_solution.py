"""_solution.py: reading a solver's answer into a Solution of tessarin.solve.

The bound. With y the moments, the SDP is: maximize b.y subject to E y = d, G y >= h and
M_j(y) PSD. For any multipliers lam (free), mu >= 0 and Z_j PSD with b + E'lam + G'mu + sum M_j'(Z_j)
= 0, the dual objective -lam.d - mu.h bounds b.y from above at every feasible y: that is the value
reported. When every operator of the problem is a contraction (projectors, unitaries, +-1
observables) each moment has modulus at most <I>, and the bound is repaired for an approximate
dual solution: each Z_j's negative eigenvalue times a bound on the trace of M_j, each mu's negative
part times a bound on its slack, and the residual of the linear equation times the moment bound
(``Solution.certified_bound``).
"""

from __future__ import annotations

import dataclasses
import math
from typing import TYPE_CHECKING, Any

try:
    import numpy as np
    import scipy.sparse as sp
except ImportError:  # the extra is missing: every entry point of tessarin.solve says so
    np = None  # type: ignore[assignment]
    sp = None

from tessarin import _display, _progress
from tessarin._certify import Certificate, _contraction_bound, certificate
from tessarin._sdp import _FAR, _OPTIMAL, _TOLERANCE, Sense, _Raw, _require, _Sdp, _terms
from tessarin._solvers import _RUNNERS

# The relative gap under which an answer counts as optimal where nothing bounds the moments.
_GAP_UNBOUNDED = 1e-7

if TYPE_CHECKING:
    from tessarin._sdp import Monomial, Relaxation


# ---------------------------------------------------------------------------
# Reading the answer


def _moment_bound(relaxation: Any, sdp: _Sdp) -> float | None:
    """A bound on the modulus of every moment, when every operator is a contraction (x*x rewrites to the
    identity or to x) and <I> of every moment matrix is fixed; None otherwise."""
    return _contraction_bound(relaxation)


@dataclasses.dataclass(frozen=True)
class _Measures:
    primal_objective: float
    dual_objective: float
    gap: float
    primal_residual: float
    dual_residual: float
    certified_bound: float | None


def _measure(sdp: _Sdp, raw: _Raw, bound: float | None) -> _Measures:
    """Objectives, gap and residuals of a solver's answer, and the bound certified from its dual."""
    y, lam, mu = raw.y, raw.lam, raw.mu
    primal = float(sdp.b @ y)
    dual = float(-(lam @ sdp.d) - (mu @ sdp.h))
    residual = sdp.b + sdp.E.T @ lam + sdp.G.T @ mu
    primal_violation = 0.0
    if len(sdp.d):
        primal_violation = max(primal_violation, float(abs(sdp.E @ y - sdp.d).max()))
    if len(sdp.h):
        primal_violation = max(primal_violation, float(np.maximum(sdp.h - sdp.G @ y, 0).max()))
    dual_violation = float(np.maximum(-mu, 0).max()) if len(mu) else 0.0
    psd_charge = 0.0
    for block, Z in zip(sdp.blocks, raw.gram or []):
        residual = residual + block.adjoint(Z)
        primal_violation = max(primal_violation, -float(np.linalg.eigvalsh(block.value(y))[0]))
        lowest = float(np.linalg.eigvalsh(Z)[0])
        dual_violation = max(dual_violation, -lowest)
        if bound is not None and lowest < 0:
            psd_charge += -lowest * float(block.trace_weights.sum()) * bound
    scale = 1.0 + float(abs(sdp.b).max(initial=0.0))
    dual_violation = max(dual_violation, float(abs(residual).max(initial=0.0)))
    certified = None
    if bound is not None:
        slack = 0.0
        if len(mu):
            reach = np.asarray(abs(sdp.G).sum(axis=1)).ravel() * bound - sdp.h
            slack = float((np.maximum(-mu, 0) * np.maximum(reach, 0)).sum())
        certified = dual + float(abs(residual).sum()) * bound + psd_charge + slack
    gap = abs(primal - dual) / (1.0 + abs(primal) + abs(dual))
    return _Measures(primal, dual, gap, primal_violation / scale, dual_violation / scale, certified)


def _duals(sdp: _Sdp, raw: _Raw, equality: bool) -> list[Any]:
    """The derivative of the optimal value with respect to each constraint's value (for a complex value
    v = x + i y: d/dx + i d/dy)."""
    count = sdp.equality_count if equality else sdp.inequality_count
    owners = sdp.equality_owners if equality else sdp.inequality_owners
    multipliers = raw.lam if equality else raw.mu
    result = np.zeros(count, dtype=complex)
    sign = 1.0 if sdp.sense == "maximize" else -1.0
    for (owner, part), multiplier in zip(owners, multipliers):
        if owner >= 0:
            result[owner] += -sign * multiplier * (1j if part == "imaginary" else 1)
    if equality and not sdp.relaxation.is_real:
        return [complex(v) for v in result]
    return [float(v.real) for v in result]


@dataclasses.dataclass(frozen=True, repr=False)
class Solution:
    """The outcome of solving a relaxation; made by :func:`solve` and :meth:`SdpProblem.solve`.

    Attributes:
        value: the bound on the polynomial problem (an upper bound when maximizing, a lower bound when
            minimizing): the objective of the dual of the moment problem (its sum-of-squares side), not
            the moments' value; -inf (maximizing) or +inf (minimizing) for an infeasible relaxation and
            the opposite for an unbounded one, None when the solver gave no value.
        status: "optimal" only when the gap and the residuals meet the tolerance (1e-6 relative) and,
            where nothing bounds the moments, the solver reports an optimum with a gap within 1e-7;
            "optimal_inaccurate" for an answer short of it (within 1e-2); "infeasible", "unbounded"
            (a certificate, or moments that run away), their "_inaccurate" forms, "user_limit" (an
            iteration or time limit), "solver_error" (no run answered, or its answer is far off), and
            cvxpy's statuses through cvxpy. The table of :func:`tessarin.solve.solve` says what each
            means for ``value``.
        solver: the name of the solver used.
        moments: {canonical monomial: moment} over every moment matrix, a float for a real-valued moment
            and a complex number for a complex one; empty unless the solver reports an optimum (or, for a
            relaxation found unbounded from moments that run away, a point far along the runaway).
        moment_equality_duals: one dual value per entry of ``relaxation.moment_equalities``, in order.
        moment_inequality_duals: one dual value per entry of ``relaxation.moment_inequalities``.
        problem: the solved ``cvxpy.Problem`` when solved through cvxpy, else None.
        relaxation: the relaxation solved.
        primal_objective, dual_objective: the objective of the moments found and of the dual solution,
            in the sense of the problem (None when the solver gave no answer).
        gap: |primal - dual| / (1 + |primal| + |dual|).
        primal_residual, dual_residual: the largest violation of the constraints by the moments and by
            the dual solution (PSD blocks by their most negative eigenvalue), relative to 1 + |objective|.
        certified_bound: a bound that holds whatever the accuracy of the solver, where every operator is
            a contraction (projectors, unitaries, +-1 observables); None elsewhere.
        certificate: a :class:`~tessarin._certify.Certificate`: the certified bound for every relaxation
            whose moments are bounded by its own constraints (contractions, and also balls, boxes,
            operator constraints R - sum x_i^* x_i >= 0, moment bounds), how the moments were bounded,
            why there is none (``reason``, also logged on the "tessarin.solve.certificate" logger), and
            whether ``value`` itself is on the safe side of it (``value_certified``: a value above the certified
            lower bound of a minimization is not proven to be a bound). None through cvxpy and when the
            solver gave no answer.
        attempts: the solver runs behind the answer, in order, each an ``Attempt`` (solver, settings,
            status, value, seconds, note): one when the first run answered, more when :func:`solve`
            recovered from a failed or inaccurate run or checked moments that run away. The note of a
            failed run says why it failed.
        gram_matrices: the dual (Gram) matrix of each PSD block (moment matrices, then localising
            matrices of inequalities; complex blocks in their real embedding): the sum-of-squares
            certificate. Empty when the solver gave none.

    A dual value is the derivative of the optimal value with respect to the constraint's value: float
    in a real relaxation, and for a moment equality <P> = x + i y of a complex relaxation the complex
    number d/dx + i d/dy. Duals are None unless the solver reports an optimum.
    """

    value: float | None
    status: str
    solver: str
    moments: dict[Monomial, float | complex]
    moment_equality_duals: list[float | complex | None]
    moment_inequality_duals: list[float | None]
    problem: Any
    relaxation: Relaxation
    primal_objective: float | None = None
    dual_objective: float | None = None
    gap: float | None = None
    primal_residual: float | None = None
    dual_residual: float | None = None
    certified_bound: float | None = None
    certificate: Certificate | None = None
    gram_matrices: list[Any] = dataclasses.field(default_factory=list)
    moment_matrices: dict[int, Any] = dataclasses.field(default_factory=dict)
    attempts: list[Any] = dataclasses.field(default_factory=list)

    @property
    def is_optimal(self) -> bool:
        """True when the solver reports an optimum (accurate or not)."""
        return self.status in _OPTIMAL

    def evaluate(self, polynomial: Any) -> float | complex:
        """The value of the moment polynomial <polynomial> at the solution (float, or complex in a complex
        relaxation). The polynomial must be of the relaxation's polynomial class."""
        _require()
        if not self.moments:
            raise ValueError(f"The solver returned no moments (status {self.status!r}).")
        mapping: dict[Any, Any] = {monomial: np.complex128(value) if isinstance(value, complex) else np.float64(value)
                   for monomial, value in self.moments.items()}
        result = self.relaxation.change_variables(polynomial, mapping)
        return complex(result) if self.relaxation.is_real is False else float(result)

    def __getitem__(self, x: Any) -> float | complex:
        """The moment <x> of an operator, monomial or polynomial: rewritten with the relaxation's
        substitution rules and found as itself or through its adjoint (whose moment is the conjugate)."""
        if not self.moments:
            raise ValueError(f"The solver returned no moments (status {self.status!r}).")
        try:
            polynomial = x * (1.0 if self.relaxation.is_real else 1 + 0j)
        except TypeError:
            raise TypeError(f"solution[x] needs an operator, monomial or polynomial of the relaxation, not "
                            f"{type(x).__name__}") from None
        return self.evaluate(self.relaxation.rewrite(polynomial))

    def _matrix(self, key: int) -> Any:
        if not self.moment_matrices:
            raise ValueError(f"The solver returned no moments (status {self.status!r}).")
        if key not in self.moment_matrices:
            raise KeyError(f"The relaxation has no moment matrix {key!r}; its moment matrices are "
                           f"{sorted(self.moment_matrices)}.")
        return self.moment_matrices[key]

    def rank(self, key: int = 0, tolerance: float = 1e-6) -> int:
        """The numerical rank of moment matrix ``key``: its eigenvalues above ``tolerance`` times the
        largest (at least 1)."""
        eigenvalues = np.linalg.eigvalsh(self._matrix(key))
        return int((eigenvalues > tolerance * max(1.0, float(eigenvalues[-1]))).sum())

    def _flat_degree(self, key: int, tolerance: float) -> int | None:
        """The largest degree t >= 1 at which the restriction of moment matrix ``key`` to generating
        elements of degree <= t has the rank of its restriction to degree <= t - 1, or None."""
        matrix = self._matrix(key)
        degrees = np.asarray([_degree(m) for m in self.relaxation.generating_sets[key]])

        def rank(t: int) -> int:
            keep = np.flatnonzero(degrees <= t)
            eigenvalues = np.linalg.eigvalsh(matrix[np.ix_(keep, keep)])
            return int((eigenvalues > tolerance * max(1.0, float(eigenvalues[-1]))).sum())

        for t in range(int(degrees.max(initial=0)), 0, -1):
            if rank(t) == rank(t - 1):
                return t
        return None

    def flat_extension(self, key: int = 0, tolerance: float = 1e-6) -> bool:
        """Whether moment matrix ``key`` holds a flat extension: for some degree t >= 1, its restriction
        to the generating elements of degree <= t has the rank of its restriction to degree <= t - 1
        (Curto-Fialkow; ranks counted above ``tolerance`` times the largest eigenvalue). Then, for a
        commutative problem, the bound is attained and :meth:`minimisers` finds the points."""
        return self._flat_degree(key, tolerance) is not None

    def minimisers(self, key: int = 0, tolerance: float = 1e-6) -> list[tuple[float, ...]]:
        """The optimal points of a commutative problem whose moment matrix ``key`` is a flat extension
        (Henrion-Lasserre extraction): one tuple per point, its coordinates in the order of the
        variables in the generating set. ValueError for a non-commutative or complex relaxation, or
        when the flat-extension test fails."""
        relaxation = self.relaxation
        if "NonCommutative" in type(relaxation).__name__ or not relaxation.is_real:
            raise ValueError("Minimisers are extracted for real commutative relaxations only.")
        flat = self._flat_degree(key, tolerance)
        if flat is None:
            raise ValueError(f"Moment matrix {key} holds no flat extension at tolerance {tolerance}: "
                             f"the bound need not be attained; try a higher relaxation level.")
        import scipy.linalg

        everything = relaxation.generating_sets[key]
        keep = [k for k, m in enumerate(everything) if _degree(m) <= flat]
        generating = [everything[k] for k in keep]
        matrix = self._matrix(key)[np.ix_(keep, keep)]
        eigenvalues, vectors = np.linalg.eigh(matrix)
        strong = eigenvalues > tolerance * max(1.0, float(eigenvalues[-1]))
        factor = vectors[:, strong] * np.sqrt(eigenvalues[strong])  # matrix = factor factor'
        echelon, pivots = _column_echelon(factor, tolerance)
        where = {str(m): k for k, m in enumerate(generating)}
        variables: list[Any] = [m for m in generating if _degree(m) == 1]
        multiplications = []
        for variable in variables:
            rows = [where.get(str(variable * generating[p])) for p in pivots]
            if any(row is None for row in rows):
                raise ValueError("The generating set is too small to extract the minimisers.")
            multiplications.append(echelon[rows, :])
        weights = np.random.default_rng(0).random(len(variables))
        weights /= weights.sum()
        _, q = scipy.linalg.schur(sum(w * n for w, n in zip(weights, multiplications)))
        return [tuple(float(q[:, j] @ n @ q[:, j]) for n in multiplications) for j in range(len(pivots))]

    def __repr__(self) -> str:
        return f"Solution(value={self.value!r}, status={self.status!r}, solver={self.solver!r})"

    def _repr_html_(self) -> str:
        """A small table for notebooks: value, certified bound, status, gap, residuals, solver."""
        return _display.solution_html(self)


def _degree(monomial: Any) -> int:
    return int((monomial * 1.0).degree())


def _column_echelon(factor: Any, tolerance: float) -> tuple[Any, list[int]]:
    """The column echelon form of ``factor`` (rows: generating elements): U with U[pivots] the identity
    and factor = U (U[pivots] ... ) up to a change of basis, by Gauss-Jordan elimination with pivoting."""
    work = factor.T.copy()  # rows of work = columns of factor
    count, size = work.shape
    pivots: list[int] = []
    row = 0
    for column in range(size):
        if row == count:
            break
        best = row + int(np.argmax(abs(work[row:, column])))
        if abs(work[best, column]) <= tolerance:
            work[row:, column] = 0.0
            continue
        work[[row, best]] = work[[best, row]]
        work[row] /= work[row, column]
        others = np.arange(count) != row
        work[others] -= np.outer(work[others, column], work[row])
        pivots.append(column)
        row += 1
    return work[:len(pivots)].T, pivots


def _moment_matrices(sdp: _Sdp, y: Any) -> dict[int, Any]:
    """Each moment matrix at the moments y, as a numpy array (complex in a complex relaxation)."""
    result = {}
    for key, flat in sdp.moment_flats.items():
        n, rows, cols, columns, coefficients = _terms(flat)
        matrix = np.zeros((n, n), dtype=complex if np.iscomplexobj(coefficients) else float)
        np.add.at(matrix, (rows, cols), coefficients * y[columns])
        result[key] = matrix
    return result


def _infinite(status: str, sense: Sense) -> float | None:
    if status.startswith("infeasible"):
        return -math.inf if sense == "maximize" else math.inf
    if status.startswith("unbounded"):
        return math.inf if sense == "maximize" else -math.inf
    return None


def _solve_native(sdp: _Sdp, name: str, verbose: bool, options: dict[str, Any]) -> Solution:
    _progress.phase(f"solving with {name}")
    with _progress.solver_output(name, verbose) as solver_log:
        raw = _RUNNERS[name](sdp, solver_log, options)
    _progress.phase("reading the answer")
    return _solution(sdp, raw, name)


def _gram_matrices(sdp: _Sdp, raw: _Raw) -> list[Any]:
    """The dual matrix of each PSD block of the relaxation (after a symmetry reduction, put together
    from those of the blocks the solver saw)."""
    grams = list(raw.gram or [])
    if grams and sdp.unreduce_gram is not None:
        return list(sdp.unreduce_gram(grams))
    return grams


def _solution(sdp: _Sdp, raw: _Raw, name: str) -> Solution:
    relaxation, sense = sdp.relaxation, sdp.sense
    none_eq: list[Any] = [None] * sdp.equality_count
    none_in: list[Any] = [None] * sdp.inequality_count
    answered = raw.y is not None and np.all(np.isfinite(raw.y)) and raw.status not in ("infeasible", "unbounded")
    # An optimum without numbers is no answer.
    no_answer = "solver_error" if raw.status in _OPTIMAL else raw.status
    if not answered or raw.status.startswith(("infeasible", "unbounded", "solver_error")):
        return Solution(value=_infinite(no_answer, sense), status=no_answer, solver=name, moments={},
                        moment_equality_duals=none_eq, moment_inequality_duals=none_in, problem=None,
                        relaxation=relaxation)
    multipliers = [raw.lam, raw.mu, *(raw.gram or [])]
    if not all(m is not None and np.all(np.isfinite(m)) for m in multipliers):  # no dual answer
        return Solution(value=None, status=no_answer, solver=name, moments={}, moment_equality_duals=none_eq,
                        moment_inequality_duals=none_in, problem=None, relaxation=relaxation)
    measures = _measure(sdp, raw, _moment_bound(relaxation, sdp))
    figures = (measures.primal_objective, measures.dual_objective, measures.gap, measures.primal_residual,
               measures.dual_residual)
    if not all(math.isfinite(figure) for figure in figures):  # multipliers that are not numbers
        return Solution(value=None, status=no_answer, solver=name, moments={}, moment_equality_duals=none_eq,
                        moment_inequality_duals=none_in, problem=None, relaxation=relaxation,
                        certificate=certificate(sdp, None, None))
    status = raw.status
    error = max(measures.gap, measures.primal_residual, measures.dual_residual)
    sign = 1.0 if sense == "maximize" else -1.0
    proof = certificate(sdp, raw, sign * measures.dual_objective)
    if status in _OPTIMAL:
        # The solver's own verdict is not taken on trust: "optimal" is what the measures say, and an
        # answer far off (beyond _FAR) is no bound at all. An answer the solver itself calls inaccurate
        # is upgraded by the measures only where the constraints bound the moments (a certified bound
        # comes with it): elsewhere residuals within the tolerance leave the value free to stand above
        # the optimum by their size times moments that nothing bounds (the sparse Rosenbrock function:
        # 1e-5 above its minimum, residuals 1e-8).
        # There the gap between the moments' objective and the value is the only sign of how close the
        # value is to the optimum, and it must be within _GAP_UNBOUNDED, the tolerance the solvers set
        # themselves (the chained singular function at n = 100, coefficients up to 1e5: a gap of 3e-7,
        # both objectives 3e-5 below the optimum).
        if proof.bound is None:
            accurate = error <= _TOLERANCE and status == "optimal" and measures.gap <= _GAP_UNBOUNDED
        else:
            accurate = error <= _TOLERANCE
        status = "optimal" if accurate else "optimal_inaccurate" if error <= _FAR else "solver_error"
    certified = None if measures.certified_bound is None else sign * measures.certified_bound
    moments: dict[Any, float | complex] = {}
    equality_duals, inequality_duals = none_eq, none_in
    y = raw.y if sdp.expand is None else sdp.expand @ raw.y
    if status in _OPTIMAL:
        for monomial, (real, imag) in sdp.index.items():
            moments[monomial] = float(y[real]) if imag < 0 else complex(y[real], y[imag])
        equality_duals = _duals(sdp, raw, equality=True)
        inequality_duals = _duals(sdp, raw, equality=False)
    return Solution(
        moment_matrices=_moment_matrices(sdp, y) if moments else {},
        value=None if status == "solver_error" else sign * measures.dual_objective, status=status, solver=name,
        moments=moments,
        moment_equality_duals=equality_duals, moment_inequality_duals=inequality_duals, problem=None,
        relaxation=relaxation, primal_objective=sign * measures.primal_objective,
        dual_objective=sign * measures.dual_objective, gap=measures.gap,
        primal_residual=measures.primal_residual, dual_residual=measures.dual_residual,
        certified_bound=certified, gram_matrices=_gram_matrices(sdp, raw),
        certificate=proof,
    )
