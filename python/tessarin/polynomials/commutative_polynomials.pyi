from typing import Literal, overload

class CommutativeOperator:
    @property
    def moment_matrix_id(self) -> int: ...
    def adjoint(self) -> CommutativeOperator: ...
    def __hash__(self) -> int: ...

class CommutativeMonomial:
    @property
    def moment_matrix_id(self) -> int: ...
    def adjoint(self) -> CommutativeMonomial: ...
    def __hash__(self) -> int: ...
    def __len__(self) -> int: ...

@overload
def generate_commutative_variables(
    label: str,
    number: int,
    *,
    moment_matrix_id: int = 0,
    starting_index: int = 0,
    real: bool = False,
    projector: bool = False,
    return_identity: Literal[False] = False,
) -> list[CommutativeOperator]: ...
@overload
def generate_commutative_variables(
    label: str,
    number: int,
    *,
    moment_matrix_id: int = 0,
    starting_index: int = 0,
    real: bool = False,
    projector: bool = False,
    return_identity: Literal[True],
) -> tuple[list[CommutativeOperator], CommutativeMonomial]: ...
