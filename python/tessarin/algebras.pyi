from collections.abc import Sequence
from typing import TypeAlias

from tessarin.polynomials.noncommutative_polynomials import (
    NonCommutativeExpression,
    NonCommutativeMonomial,
    NonCommutativeOperator,
    RealCoefficientsNonCommutativePolynomial,
)

# Rules {pattern: replacement} as relax takes them.
_Rules: TypeAlias = dict[NonCommutativeExpression, NonCommutativeExpression | complex]

__all__ = ["BellScenario", "BosonicModes", "DichotomicScenario", "FermionicModes", "PauliAlgebra", "unitaries"]

class BellScenario:
    names: list[str]
    outcomes: list[list[int]]
    measurements: list[list[list[NonCommutativeOperator]]]
    parties: dict[str, list[NonCommutativeOperator]]
    variables: list[NonCommutativeOperator]
    rules: _Rules
    def _repr_html_(self) -> str: ...
    def __init__(
        self, outcomes: Sequence[Sequence[int]], *, names: Sequence[str] | None = None, moment_matrix_id: int = 0
    ) -> None: ...
    def probability(
        self, outcomes: Sequence[int | None], settings: Sequence[int | None]
    ) -> RealCoefficientsNonCommutativePolynomial: ...
    def correlator(self, *settings: int | None) -> RealCoefficientsNonCommutativePolynomial: ...

class DichotomicScenario:
    names: list[str]
    observables: list[list[NonCommutativeOperator]]
    parties: dict[str, list[NonCommutativeOperator]]
    variables: list[NonCommutativeOperator]
    rules: _Rules
    def _repr_html_(self) -> str: ...
    def __init__(
        self, settings: Sequence[int], *, names: Sequence[str] | None = None, moment_matrix_id: int = 0
    ) -> None: ...

def unitaries(
    label: str, number: int, *, moment_matrix_id: int = 0, starting_index: int = 0
) -> tuple[list[NonCommutativeOperator], _Rules]: ...

class PauliAlgebra:
    X: list[NonCommutativeOperator]
    Y: list[NonCommutativeOperator]
    Z: list[NonCommutativeOperator]
    variables: list[NonCommutativeOperator]
    rules: _Rules
    def _repr_html_(self) -> str: ...
    def __init__(self, qubits: int, *, moment_matrix_id: int = 0) -> None: ...

class FermionicModes:
    c: list[NonCommutativeOperator]
    cd: list[NonCommutativeOperator]
    variables: list[NonCommutativeOperator]
    rules: _Rules
    def _repr_html_(self) -> str: ...
    def __init__(self, modes: int, *, label: str = "c", moment_matrix_id: int = 0) -> None: ...
    def number(self, k: int) -> NonCommutativeMonomial: ...

class BosonicModes:
    a: list[NonCommutativeOperator]
    ad: list[NonCommutativeOperator]
    variables: list[NonCommutativeOperator]
    rules: _Rules
    def _repr_html_(self) -> str: ...
    def __init__(self, modes: int, *, label: str = "a", moment_matrix_id: int = 0) -> None: ...
    def number(self, k: int) -> NonCommutativeMonomial: ...
