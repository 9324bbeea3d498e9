#!/usr/bin/env bash
# The static checks of CI, run once (not per Python), after scripts/test.sh
# has installed tessarin into .venv-test-<version>:
#   ruff over the Python code;
#   mypy's stubtest: the .pyi stubs against the built extension;
#   clang-format over the C++ code;
#   mypy --strict over tests/typing/ (what the stubs accept and infer) and over
#   examples/.
# The tools are installed with pip.
#
#   bash scripts/check.sh [python]         # default: python3
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
python=${1:-python3}
version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
venv="$root/.venv-test-$version"
tools="$root/.venv-tools"

"$python" -m venv "$tools"
"$tools/bin/python" -m pip install -q --disable-pip-version-check ruff==0.17.7 clang-format==23.1.5

echo "== ruff"
(cd "$root" && "$tools/bin/ruff" check .)

if [ ! -x "$venv/bin/python" ]; then
    echo "no $venv: run scripts/test.sh $python first" >&2
    exit 1
fi
"$venv/bin/python" -m pip install -q --disable-pip-version-check mypy==2.4.1
echo "== stubtest"
# From outside the source tree, so that the installed package is the one checked.
(cd /tmp && "$venv/bin/python" -m mypy.stubtest --mypy-config-file "$root/pyproject.toml" \
    --allowlist "$root/stubtest-allowlist.txt" tessarin)

echo "== mypy --strict tests/typing/"
(cd "$root" && "$venv/bin/python" -m mypy --strict --warn-unused-ignores --config-file pyproject.toml tests/typing/)

echo "== mypy --strict examples/"
(cd "$root" && "$venv/bin/python" -m mypy --strict --config-file pyproject.toml examples/)

echo "== clang-format"
(cd "$root" && git ls-files '*.cpp' '*.hpp' | xargs "$tools/bin/clang-format" --dry-run -Werror)
