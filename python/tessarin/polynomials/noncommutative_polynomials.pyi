from typing import Literal, overload

class NonCommutativeOperator:
    @property
    def moment_matrix_id(self) -> int: ...
    def adjoint(self) -> NonCommutativeOperator: ...
    def __hash__(self) -> int: ...

class NonCommutativeMonomial:
    @property
    def moment_matrix_id(self) -> int: ...
    def adjoint(self) -> NonCommutativeMonomial: ...
    def __hash__(self) -> int: ...
    def __len__(self) -> int: ...

@overload
def generate_noncommutative_variables(
    label: str,
    number: int,
    *,
    moment_matrix_id: int = 0,
    starting_index: int = 0,
    hermitian: bool = False,
    projector: bool = False,
    return_identity: Literal[False] = False,
) -> list[NonCommutativeOperator]: ...
@overload
def generate_noncommutative_variables(
    label: str,
    number: int,
    *,
    moment_matrix_id: int = 0,
    starting_index: int = 0,
    hermitian: bool = False,
    projector: bool = False,
    return_identity: Literal[True],
) -> tuple[list[NonCommutativeOperator], NonCommutativeMonomial]: ...
