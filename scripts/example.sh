#!/usr/bin/env bash
# The main job: installs tessarin into .venv and runs the example.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
python=${1:-python3}
"$python" -m venv "$root/.venv"
"$root/.venv/bin/python" -m pip install -q --disable-pip-version-check "$root"
"$root/.venv/bin/python" "$root/examples/variables.py"
