from tessarin import polynomials as polynomials
from tessarin import relaxations as relaxations

__version__: str
