"""Helpers shared by the test files: stand-ins for solver variables and a
runner that collects log records in a fresh interpreter."""

import json
import subprocess
import sys
import textwrap
import threading


class Value:
    """A stand-in for a solver variable: it records the arithmetic done on it
    (``log``), builds the text of the expression, and raises on demand."""

    # How a sum shows; GroupedValue brackets every sum.
    sum_format = "{} + {}"

    def __init__(self, text, fail_mul=None, fail_add=None):
        self.text, self.fail_mul, self.fail_add = text, fail_mul, fail_add
        self.log = []

    def __mul__(self, other):
        self.log.append(("mul", other))
        if self.fail_mul:
            raise self.fail_mul
        return type(self)(f"({self.text} * {other!r})", fail_add=self.fail_add)

    def __add__(self, other):
        if self.fail_add:
            raise self.fail_add
        return type(self)(self.sum_format.format(self.text, other.text))

    def conj(self):
        return type(self)(f"conj({self.text})")


class GroupedValue(Value):
    """A Value whose sums are bracketed, so the order of the additions shows."""

    sum_format = "({} + {})"


_COLLECT = """
import json, logging
records = []
class Collect(logging.Handler):
    def emit(self, record):
        records.append([record.name, record.levelno, record.getMessage()])
for name in {loggers!r}:
    logger = logging.getLogger(name)
    logger.setLevel({level})
    logger.addHandler(Collect(level={level}))
    logger.propagate = False
"""


def run_logged(code, *, setup="", loggers=("tessarin",), level=1):
    """Run ``setup`` then ``code`` in a fresh interpreter, the given loggers
    collecting every record from ``level`` up; returns the records as
    ``(logger name, level, message)`` tuples."""
    script = (
        _COLLECT.format(loggers=tuple(loggers), level=level)
        + textwrap.dedent(setup)
        + "\n"
        + textwrap.dedent(code)
        + "\nprint(json.dumps(records))\n"
    )
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    return [tuple(record) for record in json.loads(result.stdout)]


def results_in_threads(work, count):
    """Runs ``work()`` in ``count`` threads at once and returns their results;
    the first exception a thread raised is raised again here."""
    results, errors = [None] * count, []

    def run(k):
        try:
            results[k] = work()
        except BaseException as error:  # noqa: BLE001 - raised again below
            errors.append(error)

    threads = [threading.Thread(target=run, args=(k,)) for k in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if errors:
        raise errors[0]
    return results
