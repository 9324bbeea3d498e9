"""Shared fixtures of the tessarin test suite."""

import pytest

from tessarin.polynomials.commutative_polynomials import generate_commutative_variables
from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables

GENERATORS = {
    "commutative": (generate_commutative_variables, "real"),
    "noncommutative": (generate_noncommutative_variables, "hermitian"),
}


@pytest.fixture(params=sorted(GENERATORS))
def family(request):
    """(generator, name of its self-adjointness flag) of each operator family."""
    return GENERATORS[request.param]
