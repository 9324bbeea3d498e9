"""Non-commutative operators, their monomials and polynomials."""

import abc as _abc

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


class NonCommutativeExpression(_abc.ABC):
    """An operator, monomial or polynomial of non-commutative operators.

    The common type of the four algebra classes of this module, for annotations and ``isinstance``:
    a list that mixes operators, monomials and polynomials is a ``list[NonCommutativeExpression]``, and
    the parameters that take any of them are typed with it. It has no instances of its own: the
    algebra classes are registered with it (they do not inherit from it).
    """

    __slots__ = ()

    @_abc.abstractmethod
    def adjoint(self) -> "NonCommutativeExpression":
        """The adjoint of the value."""


for _name in ("NonCommutativeOperator", "NonCommutativeMonomial", "RealCoefficientsNonCommutativePolynomial",
              "ComplexCoefficientsNonCommutativePolynomial"):
    NonCommutativeExpression.register(_names[_name])
__all__ += ["NonCommutativeExpression"]
del _leaf, _names, _name
