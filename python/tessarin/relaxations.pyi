from typing import final

from tessarin.polynomials.commutative_polynomials import (
    ComplexCoefficientsCommutativePolynomial,
    RealCoefficientsCommutativePolynomial,
)
from tessarin.polynomials.noncommutative_polynomials import (
    ComplexCoefficientsNonCommutativePolynomial,
    RealCoefficientsNonCommutativePolynomial,
)

# Constraints are built by the comparisons ==, >= and <= of the algebra
# classes; they have no constructor and compare and hash by identity. An
# inequality always reads lhs >= rhs.

@final
class RealCoefficientsCommutativeConstraint:
    @property
    def lhs(self) -> RealCoefficientsCommutativePolynomial | float: ...
    @property
    def rhs(self) -> RealCoefficientsCommutativePolynomial | float: ...
    @property
    def is_equality(self) -> bool: ...
    @property
    def is_inequality(self) -> bool: ...

@final
class ComplexCoefficientsCommutativeConstraint:
    @property
    def lhs(self) -> ComplexCoefficientsCommutativePolynomial | complex: ...
    @property
    def rhs(self) -> ComplexCoefficientsCommutativePolynomial | complex: ...
    @property
    def is_equality(self) -> bool: ...
    @property
    def is_inequality(self) -> bool: ...

@final
class RealCoefficientsNonCommutativeConstraint:
    @property
    def lhs(self) -> RealCoefficientsNonCommutativePolynomial | float: ...
    @property
    def rhs(self) -> RealCoefficientsNonCommutativePolynomial | float: ...
    @property
    def is_equality(self) -> bool: ...
    @property
    def is_inequality(self) -> bool: ...

@final
class ComplexCoefficientsNonCommutativeConstraint:
    @property
    def lhs(self) -> ComplexCoefficientsNonCommutativePolynomial | complex: ...
    @property
    def rhs(self) -> ComplexCoefficientsNonCommutativePolynomial | complex: ...
    @property
    def is_equality(self) -> bool: ...
    @property
    def is_inequality(self) -> bool: ...
