"""Relaxations built in several threads at once, and matrices shared between relaxation objects."""

import gc
import inspect
import subprocess
import sys
import textwrap

import pytest
from support import results_in_threads

from tessarin.polynomials.commutative_polynomials import generate_commutative_variables
from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables
from tessarin.relaxations import get_relaxation, set_build_threads


def bell_relaxation(level):
    a = generate_noncommutative_variables("A", 2, projector=True)
    b = generate_noncommutative_variables("B", 2, projector=True, starting_index=2)
    rules = {bj * ai: ai * bj for ai in a for bj in b}
    objective = a[0] * b[0] + a[0] * b[1] + a[1] * b[0] - a[1] * b[1] - a[0] - b[0]
    return get_relaxation(a + b, level, objective, substitutions=rules)


def ball_relaxation(level):
    x = generate_commutative_variables("x", 3, real=True)
    ball = 1 - x[0] * x[0] - x[1] * x[1] - x[2] * x[2] >= 0
    return get_relaxation(x, level, x[0] * x[1] * x[2], operator_constraints=[ball])


def exported(relaxation):
    matrices = [m.as_row_col_data_format() for m in relaxation.moment_matrices.values()]
    for group in relaxation.localising_moment_matrices_inequalities.values():
        matrices.extend(m.as_row_col_data_format() for m in group)
    return matrices


@pytest.mark.parametrize("build", [bell_relaxation, ball_relaxation])
def test_builds_in_threads_match_a_build_in_one(build):
    expected = exported(build(3))
    results = results_in_threads(lambda: exported(build(3)), 4)
    assert all(result == expected for result in results)


def test_matrices_outlive_their_relaxation_and_stay_equal():
    relaxation = bell_relaxation(2)
    first = relaxation.moment_matrices[0]
    second = relaxation.moment_matrices[0]
    expected = first.as_row_col_data_format()
    del relaxation
    gc.collect()
    assert second.as_row_col_data_format() == expected
    del first
    gc.collect()
    assert second.as_row_col_data_format() == expected


def test_exported_position_lists_are_left_to_the_reference_counts():
    # Lists of numbers cannot form a cycle: the collector does not track them.
    export = bell_relaxation(2).moment_matrices[0].as_row_col_data_format()
    for positions, adjoint in export.values():
        for part in (positions, adjoint) if adjoint is not None else (positions,):
            assert all(not gc.is_tracked(column) for column in part)


def test_exported_tuples_leave_no_collection_behind():
    # The (rows, columns, data) tuples and the pairs holding them are
    # immutable and hold only untracked values: untracked as they are made.
    export = bell_relaxation(2).moment_matrices[0].as_row_col_data_format()
    for pair in export.values():
        assert not gc.is_tracked(pair)
        assert not gc.is_tracked(pair[0])


@pytest.fixture
def build_threads():
    previous = set_build_threads(1)
    yield set_build_threads
    set_build_threads(previous)


def test_rows_split_across_threads_give_the_same_relaxation(build_threads):
    # Chained Bell parties of 5 settings at level 3: large enough to be split.
    expected = exported(chained_relaxation())
    assert build_threads(3) == 1
    assert exported(chained_relaxation()) == expected
    assert build_threads(1) == 3


def chained_relaxation():
    a = generate_noncommutative_variables("A", 5, projector=True)
    b = generate_noncommutative_variables("B", 5, projector=True, starting_index=5)
    rules = {bj * ai: ai * bj for ai in a for bj in b}
    return get_relaxation(a + b, 3, a[0] * b[0], substitutions=rules)


@pytest.mark.parametrize(("value", "error"), [
    (0, ValueError), (257, ValueError), (-1, ValueError), (2**80, ValueError), (True, TypeError),
    (2.0, TypeError), ("2", TypeError), (None, TypeError),
])
def test_build_threads_refuses_what_is_not_a_thread_count(build_threads, value, error):
    with pytest.raises(error, match="set_build_threads"):
        build_threads(value)
    assert build_threads(1) == 1


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads the address space from /proc")
def test_threads_that_cannot_start_leave_the_process_alive():
    # Under an address-space cap with no room for 64 thread stacks, the split
    # build runs the blocks whose threads did not start on the calling thread
    # (or reports the lack of memory): the process lives and the relaxation,
    # when there is one, is that of a build on one thread.
    script = "\n".join([
        "import resource",
        "from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables",
        "from tessarin.relaxations import get_relaxation, set_build_threads",
        inspect.getsource(chained_relaxation),
        inspect.getsource(exported),
        textwrap.dedent("""
            expected = exported(chained_relaxation())
            with open("/proc/self/status") as status:
                used = next(int(line.split()[1]) for line in status if line.startswith("VmSize:")) * 1024
            cap = used + (300 << 20)
            resource.setrlimit(resource.RLIMIT_AS, (cap, resource.getrlimit(resource.RLIMIT_AS)[1]))
            set_build_threads(64)
            try:
                print("same" if exported(chained_relaxation()) == expected else "different")
            except (MemoryError, RuntimeError) as error:
                print("error", type(error).__name__)
        """),
    ])
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split()[0] in ("same", "error"), result.stdout
