#!/usr/bin/env bash
# The static checks of CI, run once (not per Python): ruff over the Python
# code and, when TESSARIN_FORMAT_CHECK=1, clang-format over the C++ code.
# The tools are installed with pip into a venv of their own.
#
#   bash scripts/check.sh [python]         # default: python3
#   TESSARIN_FORMAT_CHECK=1 bash scripts/check.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
python=${1:-python3}
tools="$root/.venv-tools"

"$python" -m venv "$tools"
"$tools/bin/python" -m pip install -q --disable-pip-version-check ruff clang-format

echo "== ruff"
(cd "$root" && "$tools/bin/ruff" check .)

# The tree is formatted in one go; until then the check is off by default.
if [ "${TESSARIN_FORMAT_CHECK:-0}" = 1 ]; then
    echo "== clang-format"
    (cd "$root" && git ls-files '*.cpp' '*.hpp' | xargs "$tools/bin/clang-format" --dry-run -Werror)
fi
