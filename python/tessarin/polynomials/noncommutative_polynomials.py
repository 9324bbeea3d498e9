"""Non-commutative operators, their monomials and polynomials."""

from tessarin._accelerate.polynomials import noncommutative_polynomials as _native
from tessarin._reexport import public_names as _public_names

_names = {}
for _leaf in (
    _native._noncommutative_operators,
    _native._noncommutative_monomials,
    _native._noncommutative_polynomials,
):
    _names.update(_public_names(_leaf, __name__))
globals().update(_names)
__all__ = list(_names)
del _leaf, _names
