"""Solution files read back are measured like a solver's answer; malformed ones are refused by line.
And the private stacking of the solvers' matrix checks its sizes before adding them."""

import math
import shutil
import subprocess

import numpy as np
import pytest

pytest.importorskip("cvxpy", reason="the solve extra is not installed (pip install tessarin[solve])")

from tessarin._accelerate.relaxations import _stack_columns  # noqa: E402
from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables  # noqa: E402
from tessarin.relaxations import get_relaxation  # noqa: E402
from tessarin.solve import read_sdpa_solution, write_sdpa  # noqa: E402

TSIRELSON = 2 * math.sqrt(2)


def chsh():
    a = generate_noncommutative_variables("A", 2, hermitian=True)
    b = generate_noncommutative_variables("B", 2, starting_index=2, hermitian=True)
    rules = {y * x: x * y for x in a for y in b} | {v * v: 1 for v in a + b}
    return get_relaxation(a + b, 1, a[0] * b[0] + a[0] * b[1] + a[1] * b[0] - a[1] * b[1], substitutions=rules)


@pytest.fixture(scope="module")
def csdp_answer(tmp_path_factory):
    """CHSH's problem file and CSDP's solution of it (the lines of the file)."""
    if shutil.which("csdp") is None:
        pytest.skip("CSDP is not installed (Debian: apt-get install coinor-csdp)")
    folder = tmp_path_factory.mktemp("csdp")
    problem, answer = folder / "chsh.dat-s", folder / "chsh.sol"
    write_sdpa(chsh(), problem)
    subprocess.run(["csdp", str(problem), str(answer)], capture_output=True, check=True, timeout=120)
    return answer.read_text().splitlines()


def test_the_solvers_answer_reads_as_optimal(tmp_path, csdp_answer):
    path = tmp_path / "answer.sol"
    path.write_text("\n".join(csdp_answer) + "\n")
    solution = read_sdpa_solution(chsh(), path)
    assert solution.status == "optimal" and solution.value == pytest.approx(TSIRELSON, abs=1e-6)


@pytest.mark.parametrize("moment", ["nan", "inf", "-inf"])
def test_moments_that_are_not_numbers_are_no_answer(tmp_path, csdp_answer, moment):
    count = len(csdp_answer[0].split())
    path = tmp_path / "answer.sol"
    path.write_text("\n".join([" ".join([moment] * count), *csdp_answer[1:]]) + "\n")
    solution = read_sdpa_solution(chsh(), path)
    assert solution.status == "solver_error" and solution.value is None and solution.moments == {}


def test_a_file_of_zeros_is_no_bound(tmp_path, csdp_answer):
    count = len(csdp_answer[0].split())
    path = tmp_path / "zeros.sol"
    path.write_text(" ".join(["0"] * count) + "\n")
    solution = read_sdpa_solution(chsh(), path)
    assert solution.status == "solver_error" and solution.value is None
    assert solution.dual_residual > 1e-2  # measured like any answer


def test_dual_entries_that_are_not_numbers_are_no_answer(tmp_path, csdp_answer):
    lines = [line if not line.startswith("2 ") else " ".join([*line.split()[:4], "nan"]) for line in csdp_answer]
    path = tmp_path / "answer.sol"
    path.write_text("\n".join(lines) + "\n")
    solution = read_sdpa_solution(chsh(), path)
    assert solution.status == "solver_error" and solution.value is None


@pytest.mark.parametrize("line, message", [
    ("2 9 1 1 1.0", r"Line 2 .* block 9, outside the problem's blocks"),
    ("2 1 99 1 1.0", r"Line 2 .* entry \(99, 1\) of block 1, outside"),
    ("2 1 0 1 1.0", r"Line 2 .* entry \(0, 1\) of block 1, outside"),
    ("2 1 1 1 one", r"Line 2 .* 'one', which is not a number"),
    ("2 1 1 1", r"Line 2 .* is not \"matrix block i j value\""),
    ("3 1 1 1 1.0", r"Line 2 .* is not \"matrix block i j value\""),
    ("2 x 1 1 1.0", r"Line 2 .* not an integer"),
])
def test_a_malformed_file_names_the_line(tmp_path, csdp_answer, line, message):
    path = tmp_path / "bad.sol"
    path.write_text("\n".join([csdp_answer[0], line, *csdp_answer[1:]]) + "\n")
    with pytest.raises(ValueError, match=message):
        read_sdpa_solution(chsh(), path)


@pytest.mark.parametrize("number", ["nan", "-nan", "+inf", "-inf"])
def test_an_sdpa_result_with_nan_is_not_optimal(tmp_path, number):
    # CHSH at level 1 in SDPA's result format: ten moments, a PSD block of 5 (sdpa-python's order: the
    # diagonal block first when there is one; here there is none).
    values = ",".join([number] * 10)
    block = "{" + ",".join("{" + ",".join(["0"] * 5) + "}" for _ in range(5)) + "}"
    path = tmp_path / "nan.out"
    path.write_text(f"phase.value  = pdOPT\nobjValPrimal = {number}\nxVec = \n{{{values}}}\nyMat = \n{{\n{block}\n}}\n")
    solution = read_sdpa_solution(chsh(), path)
    assert solution.status == "solver_error" and solution.value is None


@pytest.mark.parametrize("rows, offset", [(2**62, 2**62), (2**63 - 1, 1), (1, 2**63 - 1), (2**31, 0), (1, 2**31 - 1)])
def test_stacking_checks_the_sizes_before_adding_them(rows, offset):
    indptr = np.zeros(2, dtype=np.int32)
    empty_indices, empty_data = np.zeros(0, dtype=np.int32), np.zeros(0)
    with pytest.raises(ValueError, match="too many rows"):
        _stack_columns(1, [(rows, offset, 1.0, indptr, empty_indices, empty_data)])
    # At the limit, it stacks.
    indptr_, indices_, data_ = _stack_columns(1, [(2**31 - 2, 1, 1.0, indptr, empty_indices, empty_data)])
    assert len(np.frombuffer(indices_, dtype=np.int32)) == 0
