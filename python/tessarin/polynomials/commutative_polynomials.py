"""Commutative scalar variables, their monomials and polynomials."""

from tessarin._accelerate.polynomials import commutative_polynomials as _native
from tessarin._reexport import public_names as _public_names

_names = {}
for _leaf in (_native._commutative_operators, _native._commutative_monomials, _native._commutative_polynomials):
    _names.update(_public_names(_leaf, __name__))
globals().update(_names)
__all__ = list(_names)
del _leaf, _names
