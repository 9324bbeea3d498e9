from tessarin import polynomials as polynomials
from tessarin import relaxations as relaxations

__all__ = ["polynomials", "relaxations"]
__version__: str
