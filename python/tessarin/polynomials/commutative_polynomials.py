"""Commutative scalar variables, their monomials and polynomials."""

import abc as _abc

from tessarin._accelerate.polynomials import commutative_polynomials as _native
from tessarin._reexport import public_names as _public_names

_names = {}
for _leaf in (_native._commutative_operators, _native._commutative_monomials, _native._commutative_polynomials):
    _names.update(_public_names(_leaf, __name__))
globals().update(_names)
__all__ = list(_names)


class CommutativeExpression(_abc.ABC):
    """An operator, monomial or polynomial of commutative operators.

    The common type of the four algebra classes of this module, for annotations and ``isinstance``:
    a list that mixes operators, monomials and polynomials is a ``list[CommutativeExpression]``, and
    the parameters that take any of them are typed with it. It has no instances of its own: the
    algebra classes are registered with it (they do not inherit from it).
    """

    __slots__ = ()

    @_abc.abstractmethod
    def adjoint(self) -> "CommutativeExpression":
        """The adjoint of the value."""


for _name in ("CommutativeOperator", "CommutativeMonomial", "RealCoefficientsCommutativePolynomial",
              "ComplexCoefficientsCommutativePolynomial"):
    CommutativeExpression.register(_names[_name])
__all__ += ["CommutativeExpression"]
del _leaf, _names, _name
