"""Math as MathML, converted at build time: the pages need no script and no network to show formulas.

Registers the HTML math renderer ``mathml``: every ``math`` and ``math_block`` node (from ``$...$``,
``$$...$$``, the ``math`` role and directive, and notebook outputs of type text/latex) is converted by
docutils' LaTeX-to-MathML converter, which browsers render natively. A formula the converter cannot
read is a warning (so an error under ``-W``), shown as its LaTeX source.
"""

from __future__ import annotations

from typing import Any

from docutils import nodes
from docutils.utils.math import latex2mathml
from sphinx.application import Sphinx
from sphinx.util import logging

logger = logging.getLogger(__name__)


def _convert(self: Any, node: nodes.Element, latex: str, block: bool) -> None:
    try:
        mathml = latex2mathml.tex2mathml(latex, as_block=block)
    except Exception as error:  # the converter raises SyntaxError and friends
        logger.warning("formula not converted to MathML (%s): %s", error, latex, location=node)
        tag = "pre" if block else "code"
        self.body.append(f'<{tag} class="math-source">{self.encode(latex)}</{tag}>')
        raise nodes.SkipNode from None
    if block:
        self.body.append(f'<div class="math-block">{mathml}</div>\n')
    else:
        self.body.append(mathml)
    raise nodes.SkipNode


def visit_math(self: Any, node: nodes.math) -> None:
    _convert(self, node, node.astext(), block=False)


def visit_math_block(self: Any, node: nodes.math_block) -> None:
    if node.get("number"):  # an equation number, as Sphinx's own renderers place it
        self.body.append(f'<span class="eqno">({node["number"]})</span>')
    _convert(self, node, node.astext(), block=True)


def setup(app: Sphinx) -> dict[str, Any]:
    app.add_html_math_renderer("mathml", (visit_math, None), (visit_math_block, None))
    return {"parallel_read_safe": True, "parallel_write_safe": True}
