"""Indices of the algebras' accessors: checked, with a message naming the valid range."""

import numpy
import pytest

from tessarin.algebras import BosonicModes, FermionicModes


@pytest.mark.parametrize("algebra, kind", [(FermionicModes(2), "fermionic"), (BosonicModes(2), "bosonic")])
def test_mode_indices_are_checked(algebra, kind):
    creators = algebra.cd if kind == "fermionic" else algebra.ad
    annihilators = algebra.c if kind == "fermionic" else algebra.a
    for k in (0, 1, numpy.int64(1)):
        assert algebra.number(k) == creators[int(k)] * annihilators[int(k)]
    for k in (2, -1, -3):
        with pytest.raises(ValueError, match=f"The {kind} modes are numbered 0 to 1, not {k}"):
            algebra.number(k)
    for k in (1.0, "0", True, None):
        with pytest.raises(TypeError, match="mode index must be an int"):
            algebra.number(k)
