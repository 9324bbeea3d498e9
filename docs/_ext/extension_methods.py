"""Methods of the compiled extension documented as methods, with their signatures.

The extension's classes hold their methods in descriptors of its own type (``method_descriptor`` of
module ``tessarin``), non-data descriptors that carry ``__text_signature__`` like the interpreter's
built-in methods. autodoc tells methods from attributes with ``sphinx.util.inspect.isattributedescriptor``,
which knows the interpreter's method types and a few extension libraries' by name; this extension
teaches it the extension's type, so that these members are documented as methods, with their
signatures, rather than as attributes.
"""

from __future__ import annotations

from typing import Any

from sphinx.application import Sphinx
from sphinx.util import inspect as sphinx_inspect

_original = sphinx_inspect.isattributedescriptor


def _is_extension_method(obj: Any) -> bool:
    kind = type(obj)
    return kind.__name__ == "method_descriptor" and kind.__module__ == "tessarin"


def isattributedescriptor(obj: Any) -> bool:
    return False if _is_extension_method(obj) else _original(obj)


def setup(app: Sphinx) -> dict[str, Any]:
    sphinx_inspect.isattributedescriptor = isattributedescriptor
    return {"parallel_read_safe": True, "parallel_write_safe": True}
