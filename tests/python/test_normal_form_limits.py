"""Normal forms too large for memory are refused before any work, long ones stop on Ctrl-C, and the
process keeps running with its memory returned."""

import re
import subprocess
import sys

import pytest
from test_interrupts import LATENCY, interrupt_latency

from tessarin.polynomials.commutative_polynomials import generate_commutative_variables
from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables
from tessarin.relaxations import normal_form, relax

A = generate_noncommutative_variables("A", 6)
SPLIT = {A[0]: A[1] + A[2]}


def resident_mb():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * 4096 / 2**20


@pytest.mark.parametrize(("make", "terms"), [
    (lambda: normal_form(A[0] ** 30, SPLIT), "1073741824"),
    (lambda: normal_form(3 * A[0] ** 20 * A[3] ** 20 + A[4], {A[0]: A[1] + A[2], A[3]: A[1] - A[2]}),
     "1099511627777"),
    (lambda: relax(A[:3], 1, A[0] ** 30 + A[0].adjoint() ** 30, rules=SPLIT), "1073741825"),
])
def test_normal_forms_that_cannot_fit_are_refused_at_once(make, terms):
    before = resident_mb()
    with pytest.raises(ValueError, match=f"The normal form would have up to {re.escape(terms)} terms, about .* of "
                                         f"memory, more than the .* available: it is refused."):
        make()
    assert resident_mb() - before < 20


def test_normal_forms_that_fit_are_not_refused():
    # One replacement term, or branches that collapse: a long word of few terms.
    assert normal_form(A[0] ** 200, {A[0]: A[1]}).as_dict() == {A[1] ** 200: 1.0}
    x = generate_commutative_variables("x", 3)
    assert len(normal_form(x[0] ** 60, {x[0]: x[1] + x[2]}).as_dict()) == 61
    assert len(normal_form(A[0] ** 12, SPLIT).as_dict()) == 4096


# 5^10 = 9 765 625 terms: seconds of work, stopped early.
def long_normal_form():
    return normal_form(A[0] ** 10, {A[0]: A[1] + A[2] + A[3] + A[4] + A[5]})


def test_ctrl_c_stops_a_long_normal_form_quickly():
    assert interrupt_latency(long_normal_form, delay=0.3) < LATENCY
    # The extension stays usable.
    assert normal_form(A[0] ** 2, SPLIT) == (A[1] + A[2]) ** 2


def test_interrupted_normal_forms_return_their_memory():
    # In a child process (its peak is its own): after a first interrupted run has warmed the
    # allocator up, more interrupted runs leave the resident memory where the first left it.
    code = (
        f"import resource, sys\nsys.path[:0] = {sys.path!r}\n"
        "from test_normal_form_limits import long_normal_form, resident_mb\n"
        "from test_interrupts import interrupt_latency\n"
        "start = resident_mb()\n"
        "interrupt_latency(long_normal_form, delay=1.0)\n"
        "first = resident_mb()\n"
        "latencies = [interrupt_latency(long_normal_form, delay=1.0) for _ in range(3)]\n"
        "peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024\n"
        "print(max(latencies), resident_mb() - first, peak - start)\n"
    )
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    latency, growth, peak = map(float, result.stdout.split())
    # The worst of three interrupts, in a child process that competes for the cores: prompt, with the
    # margin a loaded machine needs (the latency itself is pinned above).
    assert latency < 10 * LATENCY
    assert growth < 32, (growth, peak)
