from typing import ClassVar, final

from tessarin.polynomials import commutative_polynomials as commutative_polynomials
from tessarin.polynomials import noncommutative_polynomials as noncommutative_polynomials

__all__ = ["RewritingStrategy", "commutative_polynomials", "noncommutative_polynomials"]

@final
class RewritingStrategy:
    # ``None`` is also a class attribute, read as getattr(RewritingStrategy, "None").
    Greedy: ClassVar[RewritingStrategy]
    def __int__(self) -> int: ...
