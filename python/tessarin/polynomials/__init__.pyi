from typing import ClassVar, Self, final

from tessarin.polynomials import commutative_polynomials as commutative_polynomials
from tessarin.polynomials import noncommutative_polynomials as noncommutative_polynomials

__all__ = ["RewritingStrategy", "commutative_polynomials", "noncommutative_polynomials"]

@final
class RewritingStrategy:
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, memo: object = None, /) -> Self: ...
    # ``None`` is also a class attribute, read as getattr(RewritingStrategy, "None").
    Greedy: ClassVar[RewritingStrategy]
    def __int__(self) -> int: ...
