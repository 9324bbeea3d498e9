from typing import ClassVar

from tessarin.polynomials import commutative_polynomials as commutative_polynomials
from tessarin.polynomials import noncommutative_polynomials as noncommutative_polynomials

class RewritingStrategy:
    # ``None`` is also a class attribute, read as getattr(RewritingStrategy, "None").
    Greedy: ClassVar[RewritingStrategy]
    def __int__(self) -> int: ...
