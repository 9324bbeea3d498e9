#!/usr/bin/env bash
# The main job: installs tessarin with its solvers into .venv and runs the CHSH example, which prints
# the quantum bound of the CHSH inequality beside Tsirelson's value 2*sqrt(2).
#
#   bash scripts/example.sh [python]        # default: python3
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
python=${1:-python3}
"$python" -m venv "$root/.venv"
"$root/.venv/bin/python" -m pip install -q --disable-pip-version-check "$root[solve]"
"$root/.venv/bin/python" "$root/examples/chsh.py"
