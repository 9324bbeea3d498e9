from typing import Any, Literal

from tessarin.polynomials.commutative_polynomials import (
    CommutativeMonomial,
    ComplexCoefficientsCommutativePolynomial,
    RealCoefficientsCommutativePolynomial,
)
from tessarin.polynomials.noncommutative_polynomials import (
    ComplexCoefficientsNonCommutativePolynomial,
    NonCommutativeMonomial,
    RealCoefficientsNonCommutativePolynomial,
)
from tessarin.relaxations import (
    ComplexValuedCommutativeSdpRelaxation,
    ComplexValuedNonCommutativeSdpRelaxation,
    RealValuedCommutativeSdpRelaxation,
    RealValuedNonCommutativeSdpRelaxation,
)

_Relaxation = (
    RealValuedCommutativeSdpRelaxation
    | ComplexValuedCommutativeSdpRelaxation
    | RealValuedNonCommutativeSdpRelaxation
    | ComplexValuedNonCommutativeSdpRelaxation
)
_Polynomial = (
    RealCoefficientsCommutativePolynomial
    | ComplexCoefficientsCommutativePolynomial
    | RealCoefficientsNonCommutativePolynomial
    | ComplexCoefficientsNonCommutativePolynomial
)
_Monomial = CommutativeMonomial | NonCommutativeMonomial
_Sense = Literal["maximize", "minimize"]

__all__ = ["SdpProblem", "Solution", "build_problem", "solve"]

class Solution:
    value: float | None
    status: str
    solver: str
    moments: dict[_Monomial, float | complex]
    moment_equality_duals: list[float | complex | None]
    moment_inequality_duals: list[float | None]
    problem: Any  # cvxpy.Problem
    @property
    def is_optimal(self) -> bool: ...
    def evaluate(self, polynomial: _Polynomial) -> float | complex: ...

class SdpProblem:
    problem: Any  # cvxpy.Problem
    variable: Any  # cvxpy.Variable
    relaxation: _Relaxation
    sense: _Sense
    @property
    def moment_variables(self) -> dict[_Monomial, Any]: ...
    def solve(self, solver: str | None = None, *, verbose: bool = False, **solver_options: Any) -> Solution: ...

def build_problem(relaxation: _Relaxation, sense: _Sense = "maximize") -> SdpProblem: ...
def solve(
    relaxation: _Relaxation,
    sense: _Sense = "maximize",
    *,
    solver: str | None = None,
    verbose: bool = False,
    **solver_options: Any,
) -> Solution: ...
