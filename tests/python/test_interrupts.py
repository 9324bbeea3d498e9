"""Ctrl-C stops long arithmetic and exports quickly, and oversized results are refused."""

import re
import signal
import time

import pytest

from tessarin.polynomials.commutative_polynomials import generate_commutative_variables
from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables
from tessarin.relaxations import get_relaxation

LATENCY = 0.1


def interrupt_latency(operation, delay=0.05):
    """Runs `operation` with an interval timer that raises KeyboardInterrupt
    (as Ctrl-C does) after `delay` seconds; returns the seconds between the
    signal and the exception reaching Python. The kernel delivers the signal,
    so no Python thread needs the interpreter while the operation holds it."""

    def handler(signum, frame):
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGALRM, handler)
    caught = None
    try:
        started = time.perf_counter()
        signal.setitimer(signal.ITIMER_REAL, delay)
        try:
            operation()
        except KeyboardInterrupt:
            caught = time.perf_counter()
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert caught is not None, "the operation ended before the signal"
    return caught - (started + delay)


def commutative_product():
    x = generate_commutative_variables("x", 10)
    p = (sum(x[1:], x[0]) + 1) ** 5  # 3003 terms
    return lambda: p * p


def noncommutative_power():
    a = generate_noncommutative_variables("A", 3)
    p = a[0] + a[1] + a[2]
    return lambda: p**14


def noncommutative_product():
    a = generate_noncommutative_variables("A", 3)
    p = (a[0] + a[1] + a[2]) ** 7  # 2187 terms
    return lambda: p * (1j * p)


def matrix_export():
    a = generate_noncommutative_variables("A", 3, hermitian=True)
    matrix = get_relaxation(a, 6, a[0]).moment_matrices[0]  # 1093 rows
    return matrix.as_row_col_data_format


def relaxation_build():
    a = generate_noncommutative_variables("A", 3, hermitian=True)
    return lambda: get_relaxation(a, 7, a[0])


@pytest.mark.parametrize("make", [commutative_product, noncommutative_power, noncommutative_product, matrix_export])
def test_ctrl_c_stops_long_operations_quickly(make):
    operation = make()
    latency = interrupt_latency(operation)
    assert latency < LATENCY


def test_ctrl_c_stops_a_relaxation_build():
    # The build polls between its parallel pieces of work: coarser than the arithmetic.
    assert interrupt_latency(relaxation_build()) < 0.5


def test_interrupted_products_leave_values_usable():
    operation = commutative_product()
    interrupt_latency(operation)
    x = generate_commutative_variables("x", 2)
    assert str((x[0] + x[1]) ** 2) == "2 * x_(0)x_(1) + x_(0)^2 + x_(1)^2"


@pytest.mark.parametrize(
    ("operation", "terms"),
    [
        (lambda: sum(generate_commutative_variables("x", 20)[1:], generate_commutative_variables("x", 20)[0]) ** 255,
         "9e+28"),
        (lambda: sum(generate_noncommutative_variables("A", 3)[1:], generate_noncommutative_variables("A", 1)[0])
         ** 255, "4.6e+121"),
    ],
)
def test_results_that_cannot_fit_are_refused_at_once(operation, terms):
    with pytest.raises(ValueError, match=f"would have up to {re.escape(terms)} terms, about .* of memory, more than the "):
        operation()


def test_projector_powers_that_collapse_are_not_refused():
    p = generate_noncommutative_variables("P", 2, projector=True)
    assert len(((p[0] + p[1]) ** 100).as_dict()) == 200
