"""Solvers given the SDP directly: the flat export, Clarabel, SCS and SDPA, certified bounds, the
default choice and the memory guard."""

import math
import shutil
import subprocess
import sys
import textwrap

import pytest

np = pytest.importorskip("numpy")
sp = pytest.importorskip("scipy.sparse")
pytest.importorskip("cvxpy", reason="the solve extra is not installed (pip install tessarin[solve])")

from tessarin._accelerate.relaxations import (
    _flat_sdp,
    _flat_sdp_arrays,
    _moment_monomials,
    _moment_variables,
    _sdp_blocks,
    _stack_columns,
)
from tessarin.algebras import BellScenario
from tessarin.polynomials.commutative_polynomials import generate_commutative_variables
from tessarin.polynomials.noncommutative_polynomials import (
    generate_noncommutative_variables,
)
from tessarin.relaxations import get_relaxation, relax
from tessarin.solve import (
    Solution,
    read_sdpa_solution,
    solve,
    solver_memory_estimates,
    write_sdpa,
)

TSIRELSON = 2 * math.sqrt(2)
SOLVERS = ["CLARABEL", "SCS", "SDPA"]


def chsh(level=1):
    a = generate_noncommutative_variables("A", 2, hermitian=True)
    b = generate_noncommutative_variables("B", 2, starting_index=2, hermitian=True)
    rules = {y * x: x * y for x in a for y in b} | {v * v: 1 for v in a + b}
    return get_relaxation(a + b, level, a[0] * b[0] + a[0] * b[1] + a[1] * b[0] - a[1] * b[1], substitutions=rules)


def commutator():
    """<i(AB - BA)> for hermitian involutions: complex moments, a complex localising matrix; bound 2."""
    a, b = generate_noncommutative_variables("A", 2, hermitian=True)
    return get_relaxation([a, b], 1, 1j * (a * b - b * a), substitutions={a * a: 1, b * b: 1},
                          operator_constraints=[(1 + 0j) * (1 - a) >= 0])


def dense(flat, count):
    """The matrix of one flat export at a point y with y_k = k + 1 (real and imaginary parts)."""
    size, rows, columns, variables, real, imag = flat
    values = np.arange(1, count + 1, dtype=float)
    matrix = np.zeros((size, size), dtype=complex)
    coefficients = np.frombuffer(real) + 1j * np.frombuffer(imag)
    np.add.at(matrix, (np.frombuffer(rows, np.uint32), np.frombuffer(columns, np.uint32)),
              coefficients * values[np.frombuffer(variables, np.uint32)])
    return matrix


def test_flat_export_matches_the_position_export():
    # The same matrices through the per-position export: a moment mu = p + i q at its positions, its
    # conjugate at its adjoint positions, with y = 1, 2, ... over the real variables.
    relaxation = commutator()
    count, monomials, firsts, matrices, inequalities, equalities = _flat_sdp(relaxation)
    starts = dict(zip(monomials, np.frombuffer(firsts, np.uint32).tolist()))
    assert count == 5 and not equalities and len(matrices) == 1 and len(inequalities) == 1

    def expected(matrix):
        out = np.zeros((matrix.size, matrix.size), dtype=complex)
        for monomial, (positions, adjoint) in matrix.as_row_col_data_format().items():
            first = starts[monomial]
            value = complex(first + 1, first + 2) if adjoint is not None else first + 1
            for triple, moment in ((positions, value), (adjoint, np.conj(value))):
                if triple is not None:
                    rows, cols, data = triple
                    np.add.at(out, (np.asarray(rows), np.asarray(cols)), np.asarray(data) * moment)
        return out

    assert np.allclose(dense(matrices[0][1], count), expected(relaxation.moment_matrices[0]))
    assert np.allclose(dense(inequalities[0][2], count),
                       expected(relaxation.localising_moment_matrices_inequalities[0][0]))
    assert inequalities[0][:2] == (0, 0)


@pytest.mark.parametrize("make", [chsh, commutator])
def test_lean_export_and_moment_lookup_agree_with_the_full_export(make):
    relaxation = make()
    count, monomials, firsts, matrices, inequalities, equalities = _flat_sdp(relaxation)
    lean = _flat_sdp_arrays(relaxation)
    assert lean[:2] == (count, firsts) and _moment_monomials(relaxation) == monomials
    for full, short in zip(matrices + inequalities + equalities, lean[2] + lean[3] + lean[4], strict=True):
        assert full[:-1] == short[:-1] and full[-1][:-1] == short[-1][:-1]
        # The imaginary parts are left out exactly when they are all zero (CHSH: a real relaxation).
        assert (short[-1][-1] is None) == (not np.frombuffer(full[-1][-1]).any())
    # The core's lookup: each moment's variable in the caller's order, -1 for a monomial that is no moment.
    a = generate_noncommutative_variables("A", 2, hermitian=True)
    reversed_order = list(monomials)[::-1]
    assert _moment_variables(relaxation, reversed_order) == np.frombuffer(firsts, np.uint32)[::-1].tolist()
    assert _moment_variables(relaxation, [a[0] * a[1] * a[0] * a[1] * a[0]]) == [-1]
    with pytest.raises(TypeError, match="cannot be cast"):
        _moment_variables(relaxation, [3])


def test_flat_export_needs_a_relaxation():
    with pytest.raises(TypeError, match="cannot be cast"):
        _flat_sdp(3)
    with pytest.raises(TypeError, match="cannot be cast"):
        _flat_sdp_arrays("relaxation")


def dense_expected(matrix, starts, values):
    """A matrix of the relaxation at the point y = values, from its own per-position export: a moment
    mu = p + i q at its positions, its conjugate at its adjoint positions."""
    out = np.zeros((matrix.size, matrix.size), dtype=complex)
    for monomial, (positions, adjoint) in matrix.as_row_col_data_format().items():
        first = starts[monomial]
        value = complex(values[first], values[first + 1]) if adjoint is not None else values[first]
        for triple, moment in ((positions, value), (adjoint, np.conj(value))):
            if triple is not None:
                rows, cols, data = triple
                np.add.at(out, (np.asarray(rows), np.asarray(cols)), np.asarray(data) * moment)
    return out


def unpacked(block, y):
    """The symmetric matrix whose svec (upper triangle row by row, off-diagonal entries times sqrt 2) is
    the block's columns applied to y, unpacked cell by cell."""
    n = block.dim
    cells = n * (n + 1) // 2
    svec = sp.csc_matrix((block.svec, block.indices, block.indptr), shape=(cells, block.size)) @ y
    matrix, k = np.zeros((n, n)), 0
    for i in range(n):
        for j in range(i, n):
            matrix[i, j] = matrix[j, i] = svec[k] if i == j else svec[k] / math.sqrt(2)
            k += 1
    return matrix


def ball():
    """A commutative problem with a localising matrix of general coefficients (1 - x^2 - 2 y^2 - x/2)."""
    x, y = generate_commutative_variables("x", 2, real=True)
    return get_relaxation([x, y], 2, x * y, operator_constraints=[1 - x**2 - 2 * y**2 - 0.5 * x >= 0])


def shared():
    """Two moment matrices sharing their common moments (the second holds moments of the first's id)."""
    s = BellScenario([[2, 2], [2, 2]])
    return relax(s.variables, None, s.correlator(0, 0), rules=s.rules, parties=s.parties,
                 moment_matrices=[(s.parties["A"], 2), (s.variables, "1 + AB")])


def constrained():
    """A commutative problem with an operator inequality and an operator equality."""
    x, y = generate_commutative_variables("x", 2, real=True)
    return get_relaxation([x, y], 2, x * y, operator_constraints=[1 - x**2 - 2 * y**2 >= 0, x - 0.5 * y == 0])


@pytest.mark.parametrize("views", [True, False])
@pytest.mark.parametrize("make", [lambda: chsh(2), constrained, commutator, shared])
def test_named_export_matches_the_relaxation(make, views):
    # The export tessarin.solve reads, field by field, against the relaxation's own per-position export.
    from tessarin._accelerate.relaxations import _export_sdp
    from tessarin.solve import _terms

    relaxation = make()
    export = _export_sdp(relaxation, views)
    monomials = _moment_monomials(relaxation)
    firsts = _moment_variables(relaxation, list(monomials))
    starts = dict(zip(monomials, firsts))
    count = export.variable_count
    if export.first_variables is None:  # only when the k-th moment is real-valued, at variable k
        assert views and firsts == list(range(count))
    else:
        assert np.frombuffer(export.first_variables, np.uint32).tolist() == firsts
    y = np.random.default_rng(5).standard_normal(count)
    matrices = [(key, -1, matrix) for key, matrix in sorted(relaxation.moment_matrices.items())]
    inequalities = [(key, k, m) for key, ms in sorted(relaxation.localising_moment_matrices_inequalities.items())
                    for k, m in enumerate(ms)]
    equalities = [(key, k, m) for key, ms in sorted(relaxation.localising_moment_matrices_equalities.items())
                  for k, m in enumerate(ms)]
    parts = export.moment_matrices + export.inequalities + export.equalities
    assert [(part.key, part.position) for part in parts] == [(key, k) for key, k, _ in
                                                             matrices + inequalities + equalities]
    for part, (_, _, matrix) in zip(parts, matrices + inequalities + equalities, strict=True):
        by_position = matrix.as_row_col_data_format().values()
        assert part.dim == matrix.size
        assert part.positions == sum(len(p[0]) + (len(a[0]) if a is not None else 0) for p, a in by_position)
        if part.view is not None:
            assert views and part.terms is None and part in export.moment_matrices + export.inequalities
            continue
        terms = _terms(part.terms)
        assert all(array.dtype == np.int64 for array in (terms.rows, terms.columns, terms.variables))
        dense_matrix = np.zeros((terms.size, terms.size), dtype=complex)
        np.add.at(dense_matrix, (terms.rows, terms.columns), terms.coefficients * y[terms.variables])
        assert np.allclose(dense_matrix, dense_expected(matrix, starts, y), atol=1e-12)
    if not views:
        assert all(part.view is None for part in parts)


@pytest.mark.parametrize("make", [lambda: chsh(2), ball, commutator, shared])
def test_blocks_in_solver_form_match_the_relaxation(make):
    # Each PSD block the solvers see against the dense matrix from the relaxation's own export (a
    # complex one through its real embedding [[R, -I], [I, R]]), at a point with distinct moments.
    from tessarin.solve import _Sdp

    relaxation = make()
    count, monomials, firsts, _, _, _ = _flat_sdp(relaxation)
    starts = dict(zip(monomials, np.frombuffer(firsts, np.uint32).tolist()))
    y = np.random.default_rng(7).standard_normal(count)
    sdp = _Sdp(relaxation, "maximize")
    if relaxation.is_real:  # every block read in place from the extension's storage
        _, _, moment_items, inequality_items, _ = _sdp_blocks(relaxation)
        assert all(item[-2] is not None and item[-1] is None for item in moment_items + inequality_items)
    matrices = list(relaxation.moment_matrices.values())
    matrices += [m for _, ms in sorted(relaxation.localising_moment_matrices_inequalities.items()) for m in ms]
    assert len(sdp.blocks) == len(matrices)
    for block, matrix in zip(sdp.blocks, matrices):
        expected = dense_expected(matrix, starts, y)
        if np.iscomplexobj(expected) and abs(expected.imag).max() > 0:
            expected = np.block([[expected.real, -expected.imag], [expected.imag, expected.real]])
        columns = sp.csc_matrix((block.svec, block.indices, block.indptr))
        assert columns.has_canonical_format  # sorted cells, each once: what SCS and Clarabel take
        assert np.allclose(unpacked(block, y), expected.real, atol=1e-12)
        assert np.allclose(block.value(y), expected.real, atol=1e-12)
        z = np.random.default_rng(8).standard_normal((block.dim, block.dim))
        z = z + z.T
        # The adjoint: <Z, M(e_v)> for each variable v.
        by_hand = [np.sum(z * unpacked(block, np.eye(count)[v])) for v in range(count)]
        assert np.allclose(block.adjoint(z), by_hand, atol=1e-10)


def test_stacked_columns_match_scipy():
    rng = np.random.default_rng(3)
    pieces, parts, offset = [], [], 0
    for rows in (2, 0, 5):
        part = sp.random(rows, 7, density=0.4, format="csc", random_state=rng)
        part.sort_indices()
        pieces.append((rows, offset, -2.0, part.indptr.astype(np.int32), part.indices.astype(np.int32), part.data))
        parts.append(-2.0 * part)
        offset += rows
    # A block read in place: CHSH's moment matrix over its variables (more columns than the pieces above:
    # those gain empty columns), against the terms of the block alone.
    count, _, ((_, dim, _, view, _),), _, _ = _sdp_blocks(chsh())
    extra = count - 7
    parts = [sp.hstack([part, sp.csc_matrix((part.shape[0], extra))]) for part in parts]
    pieces = [(rows, at, scale, np.concatenate([indptr, np.full(extra, indptr[-1], np.int32)]), indices, data)
              for rows, at, scale, indptr, indices, data in pieces]
    cells = dim * (dim + 1) // 2
    pieces.append((cells, offset, 1.0, view))
    alone = _stack_columns(count, [(cells, 0, 1.0, view)])
    parts.append(sp.csc_matrix((np.frombuffer(alone[2]), np.frombuffer(alone[1], np.int32),
                                np.frombuffer(alone[0], np.int32)), shape=(cells, count)))
    indptr, indices, data = _stack_columns(count, pieces)
    stacked = sp.csc_matrix((np.frombuffer(data), np.frombuffer(indices, np.int32), np.frombuffer(indptr, np.int32)),
                            shape=(offset + cells, count))
    assert stacked.has_canonical_format
    assert (stacked != sp.vstack(parts)).nnz == 0


@pytest.mark.parametrize("piece, error, message", [
    ((1, 0, 1.0, np.array([0, 1], np.int64), np.array([0], np.int32), np.ones(1)), TypeError, "indptr must be"),
    ((1, 0, 1.0, np.array([0, 1], np.int32), np.array([0], np.int32), np.ones(2)), ValueError, "as many indices"),
    ((1, 0, 1.0, np.array([1, 1], np.int32), np.array([0], np.int32), np.ones(1)), ValueError, "from 0"),
    ((1, 0, 1.0, np.array([0, 1], np.int32), np.array([3], np.int32), np.ones(1)), ValueError, "outside its rows"),

    ((1, 0, 1.0, np.array([0, 1], np.int32)), TypeError, "each piece is a tuple"),
    ("piece", TypeError, "each piece is a tuple"),
])
def test_stacked_columns_refuse_malformed_pieces(piece, error, message):
    with pytest.raises(error, match=message):
        _stack_columns(1, [piece])


def test_stacked_columns_refuse_a_view_that_does_not_fit():
    count, _, ((_, dim, _, view, _),), _, _ = _sdp_blocks(chsh())
    with pytest.raises(ValueError, match="rows of its triangle"):
        _stack_columns(count, [(dim * dim, 0, 1.0, view)])
    with pytest.raises(ValueError, match="variables past the columns"):
        _stack_columns(count - 1, [(dim * (dim + 1) // 2, 0, 1.0, view)])
    with pytest.raises(MemoryError):
        _stack_columns(2**62, [])


@pytest.mark.parametrize("solver", SOLVERS)
def test_each_solver_reaches_tsirelson_with_a_certificate(solver):
    solution = solve(chsh(), solver=solver.lower())
    assert solution.solver == solver and solution.status == "optimal"
    assert solution.value == pytest.approx(TSIRELSON, abs=1e-6)
    assert solution.dual_objective == solution.value
    assert solution.gap <= 1e-6 and solution.primal_residual <= 1e-6 and solution.dual_residual <= 1e-6
    # A certified upper bound: never below the true value, and close to it at an accurate answer.
    assert TSIRELSON <= solution.certified_bound <= TSIRELSON + 1e-5
    assert solution.moment_equality_duals[0] == pytest.approx(TSIRELSON, abs=1e-5)
    (gram,) = solution.gram_matrices
    assert gram.shape == (5, 5) and np.linalg.eigvalsh(gram)[0] >= -1e-6


@pytest.mark.parametrize("solver", SOLVERS)
def test_complex_problem_and_minimisation(solver):
    relaxation = commutator()
    high, low = solve(relaxation, solver=solver), solve(relaxation, "minimize", solver=solver)
    assert high.value == pytest.approx(2.0, abs=1e-5) and low.value == pytest.approx(-2.0, abs=1e-5)
    assert high.certified_bound >= 2.0 and low.certified_bound <= -2.0


@pytest.mark.parametrize("iterations", [5, 20, 60])
def test_a_cut_short_answer_is_not_optimal_and_its_certified_bound_holds(iterations):
    solution = solve(chsh(2), solver="SCS", max_iters=iterations, eps_abs=1e-12, eps_rel=1e-12)
    assert solution.status != "optimal"
    assert solution.certified_bound >= TSIRELSON
    low = solve(chsh(2), "minimize", solver="SCS", max_iters=iterations, eps_abs=1e-12, eps_rel=1e-12)
    assert low.certified_bound <= -TSIRELSON


def test_no_certified_bound_without_bounded_operators():
    x = generate_commutative_variables("x", 2, real=True)
    relaxation = get_relaxation(x, 1, x[0] + x[1], operator_constraints=[1 - x[0] ** 2 - x[1] ** 2 >= 0])
    solution = solve(relaxation)
    assert solution.value == pytest.approx(math.sqrt(2), abs=1e-6)
    assert solution.certified_bound is None


def test_solution_is_a_frozen_value():
    solution = solve(chsh())
    assert isinstance(solution, Solution)
    with pytest.raises(AttributeError):
        solution.value = 3.0


def test_default_choice_follows_the_size():
    estimates = solver_memory_estimates(chsh())
    assert set(estimates) == set(SOLVERS) and all(v > 0 for v in estimates.values())
    assert solve(chsh()).solver == "CLARABEL"
    # Clarabel's dense Hessian grows with the fourth power of the block size.
    larger = solver_memory_estimates(chsh(3))
    assert larger["CLARABEL"] / estimates["CLARABEL"] > 50


def test_a_problem_too_large_for_the_solver_is_refused_under_a_memory_cap():
    # In a subprocess capped at its current size plus 150 MB: Clarabel would need more for I3322 at level 3,
    # so solve() refuses before taking memory and names a solver that fits, which then solves it.
    script = textwrap.dedent("""
        import resource
        from tessarin.solve import solve, solver_memory_estimates
        from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables
        from tessarin.relaxations import get_relaxation, relax
        import numpy, scipy.sparse, cvxpy, clarabel, scs
        p = generate_noncommutative_variables("P", 3, projector=True)
        q = generate_noncommutative_variables("Q", 3, starting_index=3, projector=True)
        table = [[1, 1, 1], [1, 1, -1], [1, -1, 0]]
        objective = -2 * p[0] - p[1] - q[0] + sum(table[x][y] * p[x] * q[y] for x in range(3) for y in range(3))
        relaxation = get_relaxation(p + q, 3, objective, substitutions={b * a: a * b for a in p for b in q})
        assert solver_memory_estimates(relaxation)["CLARABEL"] > 200 * 2**20
        with open("/proc/self/statm") as statm:
            used = int(statm.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + 150 * 2**20, resource.RLIM_INFINITY))
        try:
            solve(relaxation, solver="clarabel")
        except ValueError as error:
            print("refused:", error)
        solution = solve(relaxation, solver="SCS", max_iters=50)
        print("solved by", solution.solver, solution.certified_bound >= 0.2508754)
    """)
    result = subprocess.run([sys.executable, "-c", script], check=False, capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    refused = result.stdout.splitlines()[0]
    assert refused.startswith("refused: The SDP is too large for CLARABEL: largest block")
    assert "would need about" in refused and "use solver=" in refused
    assert "solved by SCS True" in result.stdout


def box():
    """min xy + x on the square with x + y = 1/2 and <x> >= -0.3: equalities, inequalities and localising
    matrices of both kinds."""
    x, y = generate_commutative_variables("x", 2, real=True)
    return get_relaxation([x, y], 2, x * y + x, operator_constraints=[1 - x**2 >= 0, 1 - y**2 >= 0, x + y == 0.5],
                          moment_constraints=[x >= -0.3])


@pytest.mark.skipif(shutil.which("csdp") is None, reason="CSDP is not installed (Debian: apt-get install coinor-csdp)")
@pytest.mark.parametrize("make, sense", [(chsh, "maximize"), (commutator, "minimize"), (box, "minimize")])
def test_sdpa_file_round_trip_through_csdp(tmp_path, make, sense):
    relaxation = make()
    problem, answer = tmp_path / "problem.dat-s", tmp_path / "problem.sol"
    write_sdpa(relaxation, problem, sense)
    subprocess.run(["csdp", str(problem), str(answer)], capture_output=True, check=True, timeout=120)
    solution = read_sdpa_solution(relaxation, answer, sense)
    direct = solve(relaxation, sense)
    assert solution.status == "optimal" and solution.solver == "CSDP"
    assert solution.value == pytest.approx(direct.value, abs=1e-6)
    assert solution.moment_equality_duals == pytest.approx(direct.moment_equality_duals, abs=1e-5)
    assert solution.moment_inequality_duals == pytest.approx(direct.moment_inequality_duals, abs=1e-5)
    assert solution.moments.keys() == direct.moments.keys()


@pytest.mark.parametrize("make, sense", [(chsh, "maximize"), (commutator, "minimize"), (box, "minimize")])
def test_sdpa_file_round_trip_through_sdpa(tmp_path, make, sense):
    # SDPA (the library of sdpa-python) reads the .dat-s and writes its own result file.
    pytest.importorskip("sdpap")
    relaxation = make()
    problem, answer = tmp_path / "problem.dat-s", tmp_path / "problem.out"
    write_sdpa(relaxation, problem, sense)
    # In a subprocess: SDPA's result file is complete once the process that wrote it ends.
    script = textwrap.dedent(f"""
        import sdpap
        digits = "%+.17e"
        sdpap.solve(*sdpap.importsdpa({str(problem)!r}), {{"sdpaResult": {str(answer)!r}, "print": "no",
                    "xPrint": digits, "yPrint": digits, "sPrint": digits, "epsilonStar": 1e-8}})
    """)
    subprocess.run([sys.executable, "-c", script], capture_output=True, check=True, timeout=120)
    solution = read_sdpa_solution(relaxation, answer, sense)
    direct = solve(relaxation, sense, symmetries=False)
    assert solution.status == "optimal" and solution.solver == "SDPA"
    assert solution.value == pytest.approx(direct.value, abs=1e-6)
    assert solution.moment_equality_duals == pytest.approx(direct.moment_equality_duals, abs=1e-5)
    assert solution.moment_inequality_duals == pytest.approx(direct.moment_inequality_duals, abs=1e-5)
    assert solution.moments.keys() == direct.moments.keys()


def test_sdpa_result_file_of_another_problem_is_refused(tmp_path):
    path = tmp_path / "wrong.out"
    path.write_text("phase.value  = pdOPT\nxVec = \n{+1.0,+2.0}\nyMat = \n{\n{ {+1.0 } }\n}\n")
    with pytest.raises(ValueError, match="xVec has 2 values; the problem has 10 moments"):
        read_sdpa_solution(chsh(), path)
    path.write_text("phase.value  = pINF_dFEAS\n")
    with pytest.raises(ValueError, match="no xVec or yMat"):
        read_sdpa_solution(chsh(), path)


def test_sdpa_file_layout(tmp_path):
    # CHSH at level 1: <I> = 1 is fixed and enters F_0 (on the whole diagonal: A*A = I); ten free
    # moments, one 5x5 block, no LP block.
    path = tmp_path / "chsh.dat-s"
    write_sdpa(chsh(), path)
    lines = path.read_text().splitlines()
    assert lines[0].startswith('"') and lines[1:4] == ["10", "1", "5"]
    costs = [float(value) for value in lines[4].split()]
    assert sorted(costs) == [-1.0, -1.0, -1.0, 0, 0, 0, 0, 0, 0, 1.0]
    constant = [line for line in lines[5:] if line.startswith("0 ")]
    assert constant == [f"0 1 {k} {k} -1.0" for k in range(1, 6)]
    assert all(int(line.split()[2]) <= int(line.split()[3]) for line in lines[5:])  # upper triangle


def test_solution_file_of_another_problem_is_refused(tmp_path):
    path = tmp_path / "wrong.sol"
    path.write_text("1.0 2.0\n")
    with pytest.raises(ValueError, match="has 2 values on its first line; the problem has 10 moments"):
        read_sdpa_solution(chsh(), path)


# ---------------------------------------------------------------------------
# Reading results


def test_moments_of_any_operator_monomial_or_polynomial():
    a = generate_noncommutative_variables("A", 2, hermitian=True)
    b = generate_noncommutative_variables("B", 2, starting_index=2, hermitian=True)
    solution = solve(chsh())
    # B0 A0 is rewritten to A0 B0; A0 A0 to the identity; an operator alone is a moment too.
    assert solution[b[0] * a[0]] == pytest.approx(1 / math.sqrt(2), abs=1e-6)
    assert solution[a[0] * a[0]] == pytest.approx(1.0, abs=1e-8)
    assert solution[a[1]] == pytest.approx(0.0, abs=1e-6)
    assert solution[b[0] * a[0] + 2 * a[0] * a[0]] == pytest.approx(2 + 1 / math.sqrt(2), abs=1e-6)
    # A complex moment found through its adjoint is the conjugate.
    x, y = generate_noncommutative_variables("A", 2, hermitian=True)
    complex_solution = solve(commutator())
    assert complex_solution[y * x] == pytest.approx(1j, abs=1e-6)
    assert complex_solution[x * y] == pytest.approx(-1j, abs=1e-6)
    with pytest.raises(TypeError, match="needs an operator, monomial or polynomial"):
        solution["A0"]


def test_moment_matrices_as_arrays():
    solution = solve(commutator())
    matrix = solution.moment_matrices[0]
    assert matrix.shape == (3, 3) and np.iscomplexobj(matrix)
    assert np.allclose(matrix, matrix.conj().T, atol=1e-8) and np.linalg.eigvalsh(matrix)[0] >= -1e-7
    assert matrix[1, 2] == pytest.approx(-1j, abs=1e-6)  # <A B> at (A, B)
    assert solution.rank() == 2
    with pytest.raises(KeyError, match="no moment matrix 5"):
        solution.rank(5)


def test_six_hump_camel_minimisers():
    x, y = generate_commutative_variables("x", 2, real=True)
    camel = 4 * x**2 - 2.1 * x**4 + x**6 / 3 + x * y - 4 * y**2 + 4 * y**4
    solution = solve(get_relaxation([x, y], 3, camel), "minimize")
    assert solution.value == pytest.approx(-1.0316284535, abs=1e-6)
    assert solution.flat_extension()
    # Published: (0.0898, -0.7126) and its mirror image.
    points = np.asarray(sorted(solution.minimisers()))
    assert np.allclose(points, [(-0.0898420, 0.7126564), (0.0898420, -0.7126564)], atol=2e-4)


def test_no_minimisers_without_a_flat_extension_or_for_operators():
    x, y = generate_commutative_variables("x", 2, real=True)
    # The Motzkin polynomial is nonnegative but not a sum of squares: level 3 gives no flat extension.
    motzkin = x**4 * y**2 + x**2 * y**4 - 3 * x**2 * y**2 + 1
    solution = solve(get_relaxation([x, y], 3, motzkin), "minimize")
    assert not solution.flat_extension()
    with pytest.raises(ValueError, match="holds no flat extension"):
        solution.minimisers()
    with pytest.raises(ValueError, match="real commutative relaxations only"):
        solve(chsh()).minimisers()
