"""Re-export helper: publish the extension's names under the public module they report."""


def public_names(source, public_module):
    """Return {name: object} for the names of ``source.__all__`` whose
    ``__module__`` is ``public_module``."""
    names = {}
    for name in getattr(source, "__all__", ()):
        value = getattr(source, name)
        if getattr(value, "__module__", None) == public_module:
            names[name] = value
    return names
