#!/usr/bin/env bash
# setup.sh: make bench/.venv holding ncpol2sdpa, MoMPy and inflation (the benchmark's peers, never
# dependencies of tessarin) and tessarin built from this repository.
#
#   bash bench/setup.sh                            # PYTHON=python3.11 by default
#   bench/.venv/bin/python bench/builds_vs_peers.py
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(dirname "$here")"
python="${PYTHON:-python3}"

"$python" -m venv "$here/.venv"
"$here/.venv/bin/python" -m pip install -q -r "$here/requirements.txt"
# The machine has two cores: keep the extension build from taking more.
CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-2}" \
    "$here/.venv/bin/python" -m pip install -q "$repo"
"$here/.venv/bin/python" -c 'import ncpol2sdpa, sympy, tessarin; print("ncpol2sdpa", ncpol2sdpa.__version__ if hasattr(ncpol2sdpa, "__version__") else "?", "sympy", sympy.__version__)'
