"""solve.py: hands a relaxation to an SDP solver through cvxpy and reads the answer back.

This module needs the optional ``solve`` extra (``pip install tessarin[solve]``): cvxpy with the
open-source solvers Clarabel (the default) and SCS. MOSEK is used when it is installed and asked for.

    from tessarin.solve import solve
    solution = solve(relaxation, "maximize")
    solution.value, solution.status, solution.moments

The SDP has one real variable per real-valued canonical moment and two (real and imaginary part) per
complex one. The moment matrices and the localising matrices of operator inequalities are positive
semidefinite (a complex Hermitian matrix L through its real embedding [[Re L, -Im L], [Im L, Re L]]);
the localising matrices of operator equalities vanish; the moment equalities and inequalities hold.
The normalization <I> = 1 is one of the moment equalities like any other. Each matrix is assembled
from its sparse export as one sparse coefficient matrix, never entry by entry.
"""

from __future__ import annotations

import math

__all__ = ["SdpProblem", "Solution", "build_problem", "solve"]

_INSTALL_HINT = "tessarin.solve needs cvxpy and its SDP solvers; install them with: pip install tessarin[solve]"

_SENSES = ("maximize", "minimize")
_DEFAULT_SOLVERS = ("CLARABEL", "SCS")
_OPTIMAL = ("optimal", "optimal_inaccurate")


def _modules():
    """numpy, scipy.sparse and cvxpy, imported on first use so that the core needs none of them."""
    try:
        import numpy
        import scipy.sparse
        import cvxpy
    except ImportError as error:
        raise ImportError(f"{_INSTALL_HINT} (import failed: {error})") from error
    return numpy, scipy.sparse, cvxpy


def _relaxation_classes():
    from tessarin import relaxations

    return (
        relaxations.RealValuedCommutativeSdpRelaxation,
        relaxations.ComplexValuedCommutativeSdpRelaxation,
        relaxations.RealValuedNonCommutativeSdpRelaxation,
        relaxations.ComplexValuedNonCommutativeSdpRelaxation,
    )


class _Layout:
    """The real SDP variables: where each canonical moment's real and imaginary parts live."""

    def __init__(self, exports):
        self.index = {}  # canonical monomial -> (column of the real part, column of the imaginary part or -1)
        size = 0
        for exported in exports.values():
            for monomial, (_, adjoint) in exported.items():
                if adjoint is None:
                    self.index[monomial] = (size, -1)
                    size += 1
                else:
                    self.index[monomial] = (size, size + 1)
                    size += 2
        self.size = size

    def row(self, form):
        """Columns and values of one linear form {monomial: (first, second or None)} of
        split_into_real_and_imaginary_parts."""
        columns, values = [], []
        for monomial, (first, second) in form.items():
            real, imag = self.index[monomial]
            columns.append(real)
            values.append(first)
            if second is not None and imag >= 0:
                columns.append(imag)
                values.append(second)
        return columns, values


def _matrix_terms(np, exported, layout):
    """The entries of one exported matrix as affine functions of the SDP variables.

    Returns (rows, cols, columns, coefficients): entry (rows[k], cols[k]) of the matrix holds
    coefficients[k] times variable columns[k], summed over k. A moment mu = p + i q standing at a
    position of its position map contributes c p + i c q there; at a position of its adjoint
    position map, c p - i c q; a real-valued moment only c p.
    """
    rows, cols, data = [], [], []
    counts, reals, imags, signs = [], [], [], []
    for monomial, (position, adjoint) in exported.items():
        real, imag = layout.index[monomial]
        for triple, sign in ((position, 1.0), (adjoint, -1.0)):
            if triple is None:
                continue
            r, c, d = triple
            rows.extend(r)
            cols.extend(c)
            data.extend(d)
            counts.append(len(r))
            reals.append(real)
            imags.append(imag)
            signs.append(sign)
    rows = np.asarray(rows, dtype=np.int64)
    cols = np.asarray(cols, dtype=np.int64)
    data = np.asarray(data)
    counts = np.asarray(counts, dtype=np.int64)
    real_columns = np.repeat(np.asarray(reals, dtype=np.int64), counts)
    imag_columns = np.repeat(np.asarray(imags, dtype=np.int64), counts)
    complex_part = imag_columns >= 0
    if not complex_part.any():
        return rows, cols, real_columns, data
    imag_data = 1j * data[complex_part] * np.repeat(np.asarray(signs), counts)[complex_part]
    return (
        np.concatenate([rows, rows[complex_part]]),
        np.concatenate([cols, cols[complex_part]]),
        np.concatenate([real_columns, imag_columns[complex_part]]),
        np.concatenate([data.astype(complex), imag_data]),
    )


def _summed(sp, flat, columns, values, shape):
    """A sparse matrix with duplicates summed and rounding residues of cancelled terms dropped."""
    matrix = sp.csr_matrix((values, (flat, columns)), shape=shape)
    matrix.sum_duplicates()
    if matrix.nnz:
        scale = float(abs(values).max()) if len(values) else 0.0
        matrix.data[abs(matrix.data) <= 8 * 2.0 ** -52 * scale] = 0
        matrix.eliminate_zeros()
    return matrix


class _Problem:
    """Assembles the cvxpy problem of one relaxation."""

    def __init__(self, relaxation, sense):
        np, sp, cp = self.np, self.sp, self.cp = _modules()
        self.relaxation = relaxation
        self.sense = sense
        moment_matrices = relaxation.moment_matrices
        exports = {key: matrix.as_row_col_data_format() for key, matrix in moment_matrices.items()}
        self.layout = layout = _Layout(exports)
        self.variable = z = cp.Variable(layout.size, name="moments")
        constraints = []

        for key, matrix in moment_matrices.items():
            constraints.append(self._psd(exports[key], matrix.size, f"the moment matrix {key}"))
        for key, matrices in relaxation.localising_moment_matrices_inequalities.items():
            for position, matrix in enumerate(matrices):
                what = f"the localising matrix of operator inequality {position} of moment matrix {key}"
                constraints.append(self._psd(matrix.as_row_col_data_format(), matrix.size, what))
        zero_blocks = []
        for matrices in relaxation.localising_moment_matrices_equalities.values():
            for matrix in matrices:
                zero_blocks.append(self._vanishing(matrix.as_row_col_data_format(), matrix.size))
        if zero_blocks:
            block = sp.vstack(zero_blocks, format="csr")
            if block.shape[0]:
                constraints.append(block @ z == 0)

        self.equalities = _MomentRows(self, relaxation.moment_equalities, equality=True)
        self.inequalities = _MomentRows(self, relaxation.moment_inequalities, equality=False)
        for rows in (self.equalities, self.inequalities):
            for constraint in rows.constraints:
                constraints.append(constraint)

        real_form, imaginary_form = relaxation.split_into_real_and_imaginary_parts(relaxation.objective)
        if imaginary_form is not None:
            raise ValueError("The objective of the relaxation is not real-valued.")
        columns, values = layout.row(real_form)
        weights = np.zeros(layout.size)
        np.add.at(weights, np.asarray(columns, dtype=np.int64), np.asarray(values, dtype=float))
        goal = cp.Maximize(weights @ z) if sense == "maximize" else cp.Minimize(weights @ z)
        self.problem = cp.Problem(goal, constraints)

    def _psd(self, exported, n, what):
        np, sp, cp = self.np, self.sp, self.cp
        rows, cols, columns, coefficients = _matrix_terms(np, exported, self.layout)
        if np.iscomplexobj(coefficients):
            diagonal = rows == cols
            residue = _summed(sp, rows[diagonal], columns[diagonal], coefficients[diagonal].imag,
                              (n, self.layout.size))
            if residue.nnz:
                raise ValueError(f"{what[0].upper()}{what[1:]} is not Hermitian: its diagonal has a non-real "
                                 f"entry (an operator inequality needs a hermitian polynomial).")
            off = ~diagonal
            if not coefficients[off].imag.any():
                coefficients = coefficients.real  # a real symmetric matrix needs no embedding
        if not np.iscomplexobj(coefficients):
            matrix = _summed(sp, rows + cols * n, columns, coefficients, (n * n, self.layout.size))
            return cp.reshape(matrix @ self.variable, (n, n), order="F") >> 0
        # Hermitian L = R + i I: the real embedding [[R, -I], [I, R]] is PSD exactly when L is.
        m = 2 * n
        real, imag = coefficients.real, coefficients.imag
        flat = np.concatenate([
            rows + cols * m,                        # R, top left
            (rows + n) + (cols + n) * m,            # R, bottom right
            (rows[off] + n) + cols[off] * m,        # I, bottom left
            rows[off] + (cols[off] + n) * m,        # -I, top right
        ])
        matrix = _summed(sp, flat,
                         np.concatenate([columns, columns, columns[off], columns[off]]),
                         np.concatenate([real, real, imag[off], -imag[off]]),
                         (m * m, self.layout.size))
        return cp.reshape(matrix @ self.variable, (m, m), order="F") >> 0

    def _vanishing(self, exported, n):
        """Rows that set every entry of a localising matrix to zero: the upper triangle suffices,
        the lower one holds the conjugates."""
        np, sp = self.np, self.sp
        rows, cols, columns, coefficients = _matrix_terms(np, exported, self.layout)
        upper = rows <= cols
        rows, cols, columns, coefficients = rows[upper], cols[upper], columns[upper], coefficients[upper]
        flat = rows * n + cols
        if np.iscomplexobj(coefficients):
            flat = np.concatenate([flat, flat + n * n])
            columns = np.concatenate([columns, columns])
            coefficients = np.concatenate([coefficients.real, coefficients.imag])
            count = 2 * n * n
        else:
            count = n * n
        matrix = _summed(sp, flat, columns, coefficients, (count, self.layout.size))
        return matrix[np.diff(matrix.indptr) > 0]


class _MomentRows:
    """The rows of the moment equalities (Re and Im parts) or inequalities (Re part) of a relaxation.

    The rows are the linear forms that split_into_real_and_imaginary_parts gives for each constraint
    polynomial, so the dual of a row is the dual of one part of one constraint.
    """

    def __init__(self, owner, pairs, equality):
        np, sp, cp = owner.np, owner.sp, owner.cp
        relaxation, layout = owner.relaxation, owner.layout
        kind = "equality" if equality else "inequality"
        self.count = len(pairs)
        self.equality = equality
        # For each part (real, imaginary), the constraint index of each row and the row data.
        parts = {"real": ([], [], [], []), "imaginary": ([], [], [], [])}
        infeasible = []
        for position, (polynomial, value) in enumerate(pairs):
            try:
                real_form, imaginary_form = relaxation.split_into_real_and_imaginary_parts(polynomial)
            except ValueError as error:
                raise ValueError(f"The moment {kind} at index {position} can't be written with the moments "
                                 f"of the relaxation: {error}") from None
            value = complex(value)
            if not equality and imaginary_form is not None:
                raise ValueError(f"The moment inequality at index {position} bounds a polynomial that is not "
                                 f"real-valued ({polynomial}); write it as a hermitian polynomial.")
            targets = [("real", real_form, value.real)]
            if equality:
                targets.append(("imaginary", imaginary_form or {}, value.imag))
            for part, form, target in targets:
                columns, values = layout.row(form)
                if not columns:
                    if (target != 0) if equality else (target > 0):
                        infeasible.append((position, part, target))
                    continue
                owners, rows, cols, data = parts[part]
                rows.extend([len(owners)] * len(columns))
                owners.append(position)
                cols.extend(columns)
                data.extend(values)
        if infeasible:
            position, part, target = infeasible[0]
            wish = "equal" if equality else "be at least"
            raise ValueError(f"The moment {kind} at index {position} asks a polynomial whose {part} part is "
                             f"identically zero to {wish} {target!r}; the relaxation is infeasible.")
        self.constraints = []
        self.owners = {}
        for part, (owners, rows, cols, data) in parts.items():
            if not owners:
                continue
            matrix = sp.csr_matrix((np.asarray(data, dtype=float), (rows, cols)),
                                   shape=(len(owners), layout.size))
            values = [complex(pairs[position][1]) for position in owners]
            targets = np.asarray([value.real if part == "real" else value.imag for value in values])
            expression = matrix @ owner.variable
            constraint = expression == targets if equality else expression >= targets
            self.constraints.append(constraint)
            self.owners[part] = (np.asarray(owners, dtype=np.int64), constraint)

    def duals(self, maximize, is_complex):
        """The dual value of each constraint, as the derivative of the optimal value with respect to the
        constraint's value (for a complex value v = x + i y: d/dx + i d/dy)."""
        np = _modules()[0]
        result = np.zeros(self.count, dtype=complex)
        for part, (owners, constraint) in self.owners.items():
            dual = constraint.dual_value
            if dual is None:
                return [None] * self.count
            dual = np.atleast_1d(np.asarray(dual, dtype=float))
            # cvxpy's multipliers (those of an inequality are >= 0) turned into sensitivities.
            sign = (1.0 if maximize else -1.0) * (1.0 if self.equality else -1.0)
            result[owners] += sign * dual * (1j if part == "imaginary" else 1)
        if is_complex:
            return [complex(v) for v in result]
        return [float(v.real) for v in result]


def _solver_name(cp, solver):
    installed = cp.installed_solvers()
    if solver is None:
        for name in _DEFAULT_SOLVERS:
            if name in installed:
                return name
        raise ImportError(f"{_INSTALL_HINT} (neither Clarabel nor SCS is installed)")
    if not isinstance(solver, str):
        raise TypeError(f"solver must be the name of a solver such as 'CLARABEL', 'SCS' or 'MOSEK', "
                        f"not {type(solver).__name__}")
    name = solver.upper()
    if name not in installed:
        raise ValueError(f"The solver {solver!r} is not installed; the installed solvers are "
                         f"{', '.join(installed)}.")
    return name


class Solution:
    """The outcome of solving a relaxation; made by :func:`solve` and :meth:`SdpProblem.solve`.

    Attributes:
        value: the optimal value of the SDP, a bound on the polynomial problem (an upper bound when
            maximizing, a lower bound when minimizing); as cvxpy reports it, -inf (maximizing) or +inf
            (minimizing) for an infeasible relaxation and the opposite for an unbounded one, None when
            the solver gave no value.
        status: cvxpy's status text: "optimal", "optimal_inaccurate", "infeasible", "unbounded", ...
        solver: the name of the solver used.
        moments: {canonical monomial: moment} over every moment matrix, a float for a real-valued moment
            and a complex number for a complex one; empty unless the solver reports an optimum.
        moment_equality_duals: one dual value per entry of ``relaxation.moment_equalities``, in order.
        moment_inequality_duals: one dual value per entry of ``relaxation.moment_inequalities``.
        problem: the solved ``cvxpy.Problem``.

    A dual value is the derivative of the optimal value with respect to the constraint's value: float
    in a real relaxation, and for a moment equality <P> = x + i y of a complex relaxation the complex
    number d/dx + i d/dy (the real and imaginary parts are the multipliers of the rows that
    ``relaxation.split_into_real_and_imaginary_parts(P)`` gives). Duals are None unless the solver
    reports an optimum.
    """

    __slots__ = ("value", "status", "solver", "moments", "moment_equality_duals", "moment_inequality_duals",
                 "problem", "_relaxation")

    def __init__(self, *, value, status, solver, moments, moment_equality_duals, moment_inequality_duals,
                 problem, relaxation):
        self.value = value
        self.status = status
        self.solver = solver
        self.moments = moments
        self.moment_equality_duals = moment_equality_duals
        self.moment_inequality_duals = moment_inequality_duals
        self.problem = problem
        self._relaxation = relaxation

    @property
    def is_optimal(self):
        """True when the solver reports an optimum (accurate or not)."""
        return self.status in _OPTIMAL

    def evaluate(self, polynomial):
        """The value of the moment polynomial <polynomial> at the solution (float, or complex in a complex
        relaxation). The polynomial must be of the relaxation's polynomial class."""
        np = _modules()[0]
        if not self.moments:
            raise ValueError(f"The solver returned no moments (status {self.status!r}).")
        mapping = {monomial: np.complex128(value) if isinstance(value, complex) else np.float64(value)
                   for monomial, value in self.moments.items()}
        result = self._relaxation.change_variables(polynomial, mapping)
        return complex(result) if self._relaxation.is_real is False else float(result)

    def __repr__(self):
        return f"Solution(value={self.value!r}, status={self.status!r}, solver={self.solver!r})"


class SdpProblem:
    """The SDP of a relaxation as a cvxpy problem; made by :func:`build_problem`.

    Attributes:
        problem: the ``cvxpy.Problem``; its single variable is ``variable``.
        variable: the real vector of the SDP variables (real and imaginary parts of the moments).
        relaxation: the relaxation the problem was built from.
        sense: "maximize" or "minimize".
    """

    def __init__(self, relaxation, sense):
        built = _Problem(relaxation, sense)
        self._built = built
        self.problem = built.problem
        self.variable = built.variable
        self.relaxation = relaxation
        self.sense = sense
        self._moment_variables = None

    @property
    def moment_variables(self):
        """{canonical monomial: cvxpy expression of its moment}, for ``relaxation.change_variables``:
        ``relaxation.change_variables(polynomial, problem.moment_variables)`` is the cvxpy expression
        of <polynomial>, to add constraints or objectives of your own."""
        if self._moment_variables is None:
            z = self.variable
            self._moment_variables = {
                monomial: z[real] if imag < 0 else z[real] + 1j * z[imag]
                for monomial, (real, imag) in self._built.layout.index.items()
            }
        return self._moment_variables

    def solve(self, solver=None, *, verbose=False, **solver_options):
        """Solve with ``solver`` (a cvxpy solver name: "CLARABEL" by default, "SCS", "MOSEK", ...);
        further keyword arguments go to the solver. Returns a :class:`Solution`."""
        np, _, cp = _modules()
        name = _solver_name(cp, solver)
        built = self._built
        self.problem.solve(solver=name, verbose=verbose, **solver_options)
        value = self.problem.value
        value = None if value is None else float(value)
        status = self.problem.status
        moments = {}
        equality_duals = [None] * built.equalities.count
        inequality_duals = [None] * built.inequalities.count
        point = self.variable.value
        # Away from an optimum the solver's point and multipliers are certificates, not moments and duals.
        if status in _OPTIMAL and point is not None:
            for monomial, (real, imag) in built.layout.index.items():
                moments[monomial] = float(point[real]) if imag < 0 else complex(point[real], point[imag])
            maximize = self.sense == "maximize"
            equality_duals = built.equalities.duals(maximize, not self.relaxation.is_real)
            inequality_duals = built.inequalities.duals(maximize, False)
        return Solution(
            value=value,
            status=status,
            solver=name,
            moments=moments,
            moment_equality_duals=equality_duals,
            moment_inequality_duals=inequality_duals,
            problem=self.problem,
            relaxation=self.relaxation,
        )


def build_problem(relaxation, sense="maximize"):
    """The SDP of ``relaxation`` as an :class:`SdpProblem`, optimizing its objective in ``sense``
    ("maximize" or "minimize"). Raises TypeError for an argument that is not a relaxation, ValueError
    for an unknown sense or a relaxation that can't be posed (a moment constraint on a monomial that no
    moment matrix holds, a moment inequality of a polynomial that is not real-valued, a localising
    matrix of an operator inequality that is not Hermitian)."""
    if not isinstance(relaxation, _relaxation_classes()):
        raise TypeError(f"build_problem() needs a relaxation made by get_relaxation, not "
                        f"{type(relaxation).__name__}")
    if sense not in _SENSES:
        raise ValueError(f"sense must be 'maximize' or 'minimize', not {sense!r}")
    return SdpProblem(relaxation, sense)


def solve(relaxation, sense="maximize", *, solver=None, verbose=False, **solver_options):
    """Solve the SDP of ``relaxation`` and return a :class:`Solution`.

    ``sense`` is "maximize" (an upper bound on the objective) or "minimize" (a lower bound); ``solver``
    a cvxpy solver name, Clarabel by default ("SCS" for large problems, "MOSEK" when installed);
    ``verbose`` shows the solver's log; other keyword arguments go to the solver (for example
    ``eps=1e-8`` for SCS). Errors of :func:`build_problem`, ValueError for a solver that is not
    installed, and cvxpy's SolverError when the solver fails.
    """
    problem = build_problem(relaxation, sense)
    return problem.solve(solver, verbose=verbose, **solver_options)
