"""solve.py: hands a relaxation to an SDP solver and reads the answer back.

This module needs the optional ``solve`` extra (``pip install tessarin[solve]``): numpy, scipy, cvxpy
and the SDP solvers Clarabel, SCS and SDPA (``sdpa-python``). MOSEK is used through cvxpy when it is
installed and asked for.

    from tessarin.solve import solve
    solution = solve(relaxation, "maximize")
    solution.value, solution.status, solution.moments, solution.certified_bound

The SDP has one real variable per real-valued canonical moment and two (real and imaginary part) per
complex one. The moment matrices and the localising matrices of operator inequalities are positive
semidefinite (a complex Hermitian matrix L through its real embedding [[Re L, -Im L], [Im L, Re L]]);
the localising matrices of operator equalities vanish; the moment equalities and inequalities hold.
The normalization <I> = 1 is one of the moment equalities like any other.

The PSD blocks come from the extension in one call for the whole relaxation, as views of its storage
(nothing per position); the extension writes them straight into SCS's and Clarabel's constraint
matrix (compressed columns over the triangle, off-diagonal entries times sqrt 2), and into arrays for
SDPA and for :func:`build_problem`, which makes the cvxpy problem from them.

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
import logging
import os
import re
from typing import TYPE_CHECKING, Any, Literal, TypeAlias

from tessarin import _progress

try:
    import numpy as np
except ImportError:  # the extra is missing: every entry point says so
    np = None  # type: ignore[assignment]

from tessarin import _recovery
from tessarin._recovery import Attempt as Attempt

# The modules of tessarin.solve; the private names are re-exported for the code that reaches them here.
from tessarin._sdp import _CLARABEL_DEFAULT_BYTES as _CLARABEL_DEFAULT_BYTES
from tessarin._sdp import _INSTALL_HINT as _INSTALL_HINT
from tessarin._sdp import _NATIVE as _NATIVE
from tessarin._sdp import _OPTIMAL as _OPTIMAL
from tessarin._sdp import _RELAXATION_CLASSES as _RELAXATION_CLASSES
from tessarin._sdp import _SDPA_DEFAULT_VARIABLES as _SDPA_DEFAULT_VARIABLES
from tessarin._sdp import _SENSES as _SENSES
from tessarin._sdp import _TOLERANCE as _TOLERANCE
from tessarin._sdp import Sense as Sense
from tessarin._sdp import _Block as _Block
from tessarin._sdp import _cvxpy as _cvxpy
from tessarin._sdp import _Raw as _Raw
from tessarin._sdp import _require as _require
from tessarin._sdp import _Rows as _Rows
from tessarin._sdp import _Sdp as _Sdp
from tessarin._sdp import _summed as _summed
from tessarin._sdp import _terms as _terms
from tessarin._sdpa_files import _number as _number
from tessarin._sdpa_files import _sdpa_braces as _sdpa_braces
from tessarin._sdpa_files import _SdpaForm as _SdpaForm
from tessarin._solution import Solution as Solution
from tessarin._solution import _column_echelon as _column_echelon
from tessarin._solution import _degree as _degree
from tessarin._solution import _duals as _duals
from tessarin._solution import _gram_matrices as _gram_matrices
from tessarin._solution import _infinite as _infinite
from tessarin._solution import _measure as _measure
from tessarin._solution import _Measures as _Measures
from tessarin._solution import _moment_bound as _moment_bound
from tessarin._solution import _moment_matrices as _moment_matrices
from tessarin._solution import _solution as _solution
from tessarin._solution import _solve_native as _solve_native
from tessarin._solvers import _RUNNERS as _RUNNERS
from tessarin._solvers import _available_memory as _available_memory
from tessarin._solvers import _choose as _choose
from tessarin._solvers import _cone_data as _cone_data
from tessarin._solvers import _format_bytes as _format_bytes
from tessarin._solvers import _installed as _installed
from tessarin._solvers import _quiet as _quiet
from tessarin._solvers import _run_clarabel as _run_clarabel
from tessarin._solvers import _run_scs as _run_scs
from tessarin._solvers import _run_sdpa as _run_sdpa
from tessarin._solvers import _smat as _smat
from tessarin._solvers import _split_duals as _split_duals
from tessarin._solvers import _triangle as _triangle

__all__ = ["SdpProblem", "Solution", "build_problem", "read_sdpa_solution", "solve", "solver_memory_estimates",
           "write_sdpa"]

if TYPE_CHECKING:
    from tessarin.polynomials.commutative_polynomials import CommutativeMonomial
    from tessarin.polynomials.noncommutative_polynomials import NonCommutativeMonomial
    from tessarin.relaxations import (
        ComplexValuedCommutativeSdpRelaxation,
        ComplexValuedNonCommutativeSdpRelaxation,
        RealValuedCommutativeSdpRelaxation,
        RealValuedNonCommutativeSdpRelaxation,
    )

    Relaxation: TypeAlias = (
        RealValuedCommutativeSdpRelaxation
        | ComplexValuedCommutativeSdpRelaxation
        | RealValuedNonCommutativeSdpRelaxation
        | ComplexValuedNonCommutativeSdpRelaxation
    )
    Monomial: TypeAlias = CommutativeMonomial | NonCommutativeMonomial

Solution.__module__ = __name__  # defined in tessarin._solution; public here
Attempt.__module__ = __name__  # defined in tessarin._recovery; the runs in Solution.attempts

# Progress of long solves (phase, solver iteration and gap, elapsed time), at INFO level.
_LOG = logging.getLogger("tessarin.solve")


def solver_memory_estimates(relaxation: Relaxation, sense: Sense = "maximize") -> dict[str, int]:
    """Bytes that Clarabel, SCS and SDPA are expected to need for the SDP of ``relaxation``:
    {solver name: bytes}. :func:`solve` chooses its default solver from these."""
    _check(relaxation, sense, "solver_memory_estimates")
    return _Sdp(relaxation, sense).memory_estimates()


def write_sdpa(relaxation: Relaxation, path: str | os.PathLike[str], sense: Sense = "maximize") -> None:
    """Write the SDP of ``relaxation`` to ``path`` in the SDPA sparse format (.dat-s), read by SDPA,
    CSDP, SDPT3, MOSEK, SDPARA and others: minimize c.x subject to sum_i F_i x_i - F_0 PSD, with x
    the moments (those fixed by an equality, such as <I> = 1, enter F_0), the blocks of the moment
    and localising matrices (complex ones in their real embedding) and one diagonal block of the
    moment inequalities and, as pairs of inequalities, the other equalities. c is minus the objective
    when maximizing. :func:`read_sdpa_solution` reads a solver's answer back."""
    _require()
    _check(relaxation, sense, "write_sdpa")
    _SdpaForm(_Sdp(relaxation, sense)).write(path)


def read_sdpa_solution(relaxation: Relaxation, path: str | os.PathLike[str], sense: Sense = "maximize", *,
                       solver: str | None = None) -> Solution:
    """Read the solution file that a solver wrote for the problem :func:`write_sdpa` wrote for
    ``relaxation`` and ``sense`` into a :class:`Solution`, with the same measures as :func:`solve`.
    Two formats are read, told apart by their content: CSDP's solution file (the moments on the first
    line, then the entries of both matrices) and SDPA's result file (.out, with "xVec" and "yMat";
    SDPA prints 4 digits unless its xPrint, XPrint and YPrint are set to "%+.17e"). ``solver`` names
    the solver in the Solution ("CSDP" or "SDPA" by the format). The status is "optimal" when the
    solver reports an optimum and gap and residuals meet the tolerance, "optimal_inaccurate" otherwise."""
    _require()
    _check(relaxation, sense, "read_sdpa_solution")
    with open(path) as file:
        text = file.read()
    sdp = _Sdp(relaxation, sense)
    form = _SdpaForm(sdp)
    if re.search(r"^(xVec\s*=|phase\.value|SDPA start)", text, flags=re.MULTILINE):
        return _solution(sdp, form.raw_from_sdpa(text), solver or "SDPA")
    return _solution(sdp, form.raw_from_csdp(path), solver or "CSDP")


# ---------------------------------------------------------------------------
# cvxpy


class SdpProblem:
    """The SDP of a relaxation as a cvxpy problem; made by :func:`build_problem`.

    Attributes:
        problem: the ``cvxpy.Problem``; its single variable is ``variable``.
        variable: the real vector of the SDP variables (real and imaginary parts of the moments).
        relaxation: the relaxation the problem was built from.
        sense: "maximize" or "minimize".
    """

    def __init__(self, relaxation: Relaxation, sense: Sense) -> None:
        cp = _cvxpy()
        sdp = _Sdp(relaxation, sense)
        self._sdp = sdp
        self.relaxation = relaxation
        self.sense = sense
        self.variable = z = cp.Variable(sdp.size, name="moments")
        constraints = [cp.reshape(block.matrix @ z, (block.dim, block.dim), order="F") >> 0
                       for block in sdp.blocks]
        self._equalities = self._inequalities = None
        if sdp.E.shape[0]:
            self._equalities = sdp.E @ z == sdp.d
            constraints.append(self._equalities)
        if sdp.G.shape[0]:
            self._inequalities = sdp.G @ z >= sdp.h
            constraints.append(self._inequalities)
        goal = cp.Maximize(sdp.weights @ z) if sense == "maximize" else cp.Minimize(sdp.weights @ z)
        self.problem = cp.Problem(goal, constraints)
        self._moment_variables: dict[Any, Any] | None = None

    @property
    def moment_variables(self) -> dict[Monomial, Any]:
        """{canonical monomial: cvxpy expression of its moment}, for ``relaxation.change_variables``:
        ``relaxation.change_variables(polynomial, problem.moment_variables)`` is the cvxpy expression
        of <polynomial>, to add constraints or objectives of your own."""
        if self._moment_variables is None:
            z = self.variable
            self._moment_variables = {
                monomial: z[real] if imag < 0 else z[real] + 1j * z[imag]
                for monomial, (real, imag) in self._sdp.index.items()
            }
        return self._moment_variables

    def solve(self, solver: str | None = None, *, verbose: bool = False, **solver_options: Any) -> Solution:
        """Solve with ``solver`` (a cvxpy solver name: "CLARABEL" by default, "SCS", "MOSEK", ...);
        further keyword arguments go to the solver. Returns a :class:`Solution`."""
        cp = _cvxpy()
        name = _cvxpy_solver_name(cp, solver)
        sdp = self._sdp
        try:
            self.problem.solve(solver=name, verbose=verbose, **solver_options)
        except (KeyboardInterrupt, SystemExit, GeneratorExit):
            raise
        except BaseException as error:
            if isinstance(error, Exception):
                raise
            # A crash of the solver's compiled code that is not an Exception (a Rust panic): one.
            raise RuntimeError(f"{name} failed through cvxpy: {error or type(error).__name__}") from error
        value = self.problem.value
        value = None if value is None else float(value)
        status = self.problem.status
        moments: dict[Any, float | complex] = {}
        equality_duals: list[Any] = [None] * sdp.equality_count
        inequality_duals: list[Any] = [None] * sdp.inequality_count
        point = self.variable.value
        # Away from an optimum the solver's point and multipliers are certificates, not moments and duals.
        if status in _OPTIMAL and point is not None:
            for monomial, (real, imag) in sdp.index.items():
                moments[monomial] = float(point[real]) if imag < 0 else complex(point[real], point[imag])
            # cvxpy's multipliers follow the sense of its objective: as derivatives of the optimal value,
            # those of the equalities are -lam and those of the inequalities mu.
            raw = _Raw(status, point)
            raw.lam = (-np.atleast_1d(np.asarray(self._equalities.dual_value, dtype=float))
                       if self._equalities is not None else np.zeros(0))
            raw.mu = (np.atleast_1d(np.asarray(self._inequalities.dual_value, dtype=float))
                      if self._inequalities is not None else np.zeros(0))
            equality_duals = _duals(sdp, raw, equality=True)
            inequality_duals = _duals(sdp, raw, equality=False)
        return Solution(value=value, status=status, solver=name, moments=moments,
                        moment_equality_duals=equality_duals, moment_inequality_duals=inequality_duals,
                        problem=self.problem, relaxation=self.relaxation,
                        moment_matrices=_moment_matrices(sdp, np.asarray(point)) if moments else {})


def _cvxpy_solver_name(cp: Any, solver: str | None) -> str:
    installed = cp.installed_solvers()
    if solver is None:
        for name in ("CLARABEL", "SCS"):
            if name in installed:
                return name
        raise ImportError(f"{_INSTALL_HINT} (neither Clarabel nor SCS is installed)")
    name = _solver_argument(solver)
    if name not in installed:
        raise ValueError(f"The solver {solver!r} is not installed; the installed solvers are "
                         f"{', '.join(installed)}.")
    return name


def _solver_argument(solver: Any) -> str:
    if not isinstance(solver, str):
        raise TypeError(f"solver must be the name of a solver such as 'CLARABEL', 'SCS', 'SDPA' or 'MOSEK', "
                        f"not {type(solver).__name__}")
    return solver.upper()


def _check(relaxation: Any, sense: Any, function: str) -> None:
    """TypeError or ValueError naming ``function``, the entry point the user called."""
    if not isinstance(relaxation, _RELAXATION_CLASSES):
        raise TypeError(f"{function}() needs a relaxation made by get_relaxation, not "
                        f"{type(relaxation).__name__} (relax makes one too)")
    if sense not in _SENSES:
        raise ValueError(f"{function}(): sense must be 'maximize' or 'minimize', not {sense!r}")


def build_problem(relaxation: Relaxation, sense: Sense = "maximize") -> SdpProblem:
    """The SDP of ``relaxation`` as an :class:`SdpProblem`, optimizing its objective in ``sense``
    ("maximize" or "minimize"). Raises TypeError for an argument that is not a relaxation, ValueError
    for an unknown sense or a relaxation that can't be posed (a moment constraint on a monomial that no
    moment matrix holds, a moment inequality of a polynomial that is not real-valued, a localising
    matrix of an operator inequality that is not Hermitian)."""
    _check(relaxation, sense, "build_problem")
    return SdpProblem(relaxation, sense)


def solve(relaxation: Relaxation, sense: Sense = "maximize", *, solver: str | None = None, verbose: bool = False,
          symmetries: list[dict[Any, Any]] | Literal["auto", False] | None = None, recover: bool | None = None,
          progress: bool = False,
          **solver_options: Any) -> Solution:
    """Solve the SDP of ``relaxation`` and return a :class:`Solution`.

    ``sense`` is "maximize" (an upper bound on the objective) or "minimize" (a lower bound). ``solver``
    is "CLARABEL", "SCS" or "SDPA" (given the SDP directly, through their own interfaces), or another
    cvxpy solver name such as "MOSEK" (through cvxpy). By default the solver is chosen from the size of
    the SDP and the memory each would need: Clarabel for small problems, SDPA for middle ones, SCS for
    the largest. ``verbose`` shows the solver's log; other keyword arguments go to the solver (Clarabel
    settings, SCS settings such as ``eps_abs=1e-8``, SDPA options such as ``maxIteration=50``).

    ``symmetries``: generators of a group of signed permutations of the variables under which the
    problem is invariant, each a dict {operator: image} with an operator or minus an operator as image
    (for example the exchange of two parties). The SDP is restricted to invariant moments, one per
    orbit, and its moment matrices split into blocks: the same bound, fewer variables, smaller blocks.
    Each generator is checked (ValueError when it does not respect the substitution rules or changes
    the objective or the moment constraints). Complex relaxations are reduced on the real embedding of
    their Hermitian moment matrices (for example the translations and spin rotations of a ring of
    Pauli operators); the adjoint of an operator goes to the adjoint of its image unless the generator
    gives it one. Operator inequalities are kept
    when the symmetry maps each localising matrix to itself (its rows permuted with signs, as for a ball
    R - sum x_i^2 >= 0 under permutations of the variables; ValueError otherwise): they keep their size,
    in fewer variables.
    ``"auto"`` looks for such symmetries itself: permutations of the variables that keep their kind
    (projector, +-1 observable, other) and which of them commute, with sign flips (for a projector P,
    the relabelling of outcomes P -> 1 - P), kept only when they pass the same checks. A problem with
    none, with several moment matrices, or complex with projectors or with an objective on imaginary
    parts of moments is solved as it is, and so
    is one whose reduced problem does not solve to an accurate optimum. The search is given about a
    tenth of the time the solve is expected to take (from the number of variables and the block
    sizes): problems that solve in well under a second are solved as they are (and searched only when
    that answer is short of an accurate one, as one more remedy), and a search that runs out of time
    gives up. The default, None, is "auto"
    when the solver is chosen by default and no symmetry when a solver is named (the problem as posed,
    for the memory guard too); ``False`` or ``[]`` turns symmetry off.

    ``recover``: when the run fails or ends short of an accurate optimum, run again with what is known to
    help (Clarabel with static regularisation, whatever the time, then within a budget of time the other
    solvers that fit in memory, SDPA then SCS; SDPA at tight tolerances first where nothing bounds the
    moments), and keep the best answer. The default, None, recovers when the solver
    is chosen by default and no solver option is given; a named solver runs as asked. Every run is
    listed in ``Solution.attempts`` and logged (logger "tessarin.solve", level INFO). Whatever the
    runs, an answer whose moments run away (an unbounded relaxation that a solver ends as a finite
    "optimum") is checked by solving it with its moments capped, and reported "unbounded".

    Statuses (``Solution.status``) and values (``Solution.value``):

    ========================  ==========================================================================
    "optimal"                 gap and residuals within 1e-6 (relative), measured, not taken on trust;
                              where nothing bounds the moments (no certificate), also the solver's own
                              verdict an optimum and the gap within 1e-7
    "optimal_inaccurate"      an answer short of that; its value is the dual objective reached
    "infeasible"              the solver's certificate: no moments satisfy the constraints; value -inf
                              when maximizing, +inf when minimizing
    "unbounded"               the solver's certificate, or moments that run away: value +inf when
                              maximizing, -inf when minimizing
    "infeasible_inaccurate",  a certificate short of the tolerance, or (unbounded) moments beyond 1e6 that
    "unbounded_inaccurate"    capped solves could not show bounded; the same infinite values
    "user_limit"              an iteration or time limit stopped the solver; the value reached, if any
    "solver_error"            every run failed, or its answer is far off (gap or residual beyond 1e-2):
                              no bound; value None, and ``attempts`` says why
    ========================  ==========================================================================

    Every coefficient and bound is checked before any solver runs: NaN, infinities and moduli beyond
    1e15 raise a ValueError naming the constraint (a moment inequality ``>= -inf`` bounds nothing and is
    dropped).

    ``progress``: show a progress bar (tqdm's, when installed; lines on stderr otherwise) with the
    phase, the solver's iteration and gap, once the solve has run a few seconds. Without it, a solve
    that runs more than a few seconds reports the same through the logger "tessarin.solve" at INFO
    level (``logging.basicConfig(level=logging.INFO)`` shows it); nothing is printed by default.

    Raises the errors of :func:`build_problem`; ValueError for a solver that is not installed, or for a
    problem too large for the solver asked for (naming the size, the memory estimate and a solver that
    fits), before any memory is taken; MemoryError when no installed solver fits.
    """
    with _progress.Progress(_LOG, "solve", bar=progress):
        return _solve(relaxation, sense, solver, verbose, symmetries, recover, solver_options)


def _solve(relaxation: Relaxation, sense: Sense, solver: str | None, verbose: bool,
           symmetries: list[dict[Any, Any]] | Literal["auto", False] | None, recover: bool | None,
           solver_options: dict[str, Any]) -> Solution:
    _require()
    _check(relaxation, sense, "solve")
    name = None if solver is None else _solver_argument(solver)
    _progress.phase("building the SDP")
    if name is not None and name not in _NATIVE:
        problem = build_problem(relaxation, sense)
        _progress.phase(f"solving with {name} through cvxpy")
        return problem.solve(solver, verbose=verbose, **solver_options)
    if name is not None and name not in _installed():
        raise ValueError(f"The solver {solver!r} is not installed; the installed solvers are "
                         f"{', '.join(sorted(_installed() | set(_cvxpy().installed_solvers())))}.")
    if recover is None:
        recover = name is None and not solver_options
    sdp = _Sdp(relaxation, sense)
    if symmetries is None and name is None:
        symmetries = "auto"
    if isinstance(symmetries, str) or symmetries is True:  # type: ignore[comparison-overlap]
        if symmetries != "auto":
            raise ValueError(f"symmetries must be 'auto', None, False or a list of dicts {{operator: image}}, "
                             f"not {symmetries!r}")
        from tessarin import _symmetry

        _progress.phase("looking for symmetries")
        budget = _symmetry.search_budget(sdp)
        found = _symmetry.automatic_reduction(sdp, budget)
        if found is not None:
            reduced = sdp.reduced(found)
            solution = _recovery._solve(reduced, _choose(reduced, name), verbose, solver_options, False)
            if solution.status in ("optimal", "infeasible", "unbounded"):
                return solution
            # The reduced problem is posed differently to the solver; short of an accurate optimum there,
            # the problem is solved as it is.
            earlier = [dataclasses.replace(attempt, note=f"{attempt.note}; symmetry-reduced".lstrip("; "))
                       for attempt in solution.attempts]
            solution = _recovery._solve(sdp, _choose(sdp, name), verbose, solver_options, recover)
            return dataclasses.replace(solution, attempts=earlier + solution.attempts)
        solution = _recovery._solve(sdp, _choose(sdp, name), verbose, solver_options, recover)
        if not budget and solution.status not in ("optimal", "infeasible", "unbounded"):
            # Too small a problem to search before solving; short of an accurate answer, the reduced
            # problem (fewer moments, smaller blocks) is one more remedy.
            found = _symmetry.automatic_reduction(sdp, _symmetry.REMEDY_SECONDS)
            if found is not None:
                reduced = sdp.reduced(found)
                retry = _recovery._solve(reduced, _choose(reduced, name), verbose, solver_options, False)
                later = [dataclasses.replace(attempt, note=f"{attempt.note}; symmetry-reduced".lstrip("; "))
                         for attempt in retry.attempts]
                if retry.status in ("optimal", "infeasible", "unbounded"):
                    return dataclasses.replace(retry, attempts=solution.attempts + later)
                solution = dataclasses.replace(solution, attempts=solution.attempts + later)
        return solution
    elif symmetries:
        from tessarin import _symmetry

        sdp = sdp.reduced(_symmetry.reduction(sdp, list(symmetries)))
    return _recovery._solve(sdp, _choose(sdp, name), verbose, solver_options, recover)
