"""Operators, monomials and polynomials of the commutative and non-commutative algebras."""

from tessarin._accelerate import polynomials as _native
from tessarin._reexport import public_names as _public_names
from tessarin.polynomials import commutative_polynomials, noncommutative_polynomials

globals().update(_public_names(_native, __name__))
__all__ = [*_public_names(_native, __name__), "commutative_polynomials", "noncommutative_polynomials"]
