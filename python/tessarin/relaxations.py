"""Constraints, moment matrices and SDP relaxations, and ``get_relaxation``."""

from tessarin._accelerate import relaxations as _native
from tessarin._reexport import public_names as _public_names

globals().update(_public_names(_native, __name__))
__all__ = list(_public_names(_native, __name__))
