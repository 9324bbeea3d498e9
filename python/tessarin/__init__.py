"""tessarin: moment-matrix SDP relaxations of polynomial optimisation problems.

The algebra (operators, monomials, polynomials) lives in :mod:`tessarin.polynomials`,
the relaxations in :mod:`tessarin.relaxations`. Both re-export the classes of the
compiled extension :mod:`tessarin._accelerate`. :mod:`tessarin.solve` solves a relaxation
with an SDP solver; it needs the optional extra (``pip install tessarin[solve]``) and is
not imported here.
"""

from tessarin import _accelerate, polynomials, relaxations  # noqa: F401  (the extension loads first)

__all__ = ["polynomials", "relaxations"]
__version__ = "0.1.0"
