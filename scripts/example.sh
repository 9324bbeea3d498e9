#!/usr/bin/env bash
# The main job: installs tessarin with its solvers into .venv and runs the CHSH example, which prints
# the quantum bound of the CHSH inequality beside Tsirelson's value 2*sqrt(2).
#
#   bash scripts/example.sh [python]        # default: python3
#
# One line a stage with the elapsed time, and the compiler's progress. The wheel is built in
# build/py<version>, the directory scripts/test.sh builds in with the same options: run after this
# script, it compiles only the C++ tests. Full logs: build/py<version>/logs/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
python=${1:-python3}
source "$root/scripts/stages.sh"

build=$(build_dir "$python")
wheel_options "$build"
venv="$root/.venv"

stage "Creating the environment $venv ($("$python" --version))"
"$python" -m venv "$venv"

requirements=$(extra_requirements "$python" solve)
stage "Installing the solvers and their dependencies: $requirements"
# shellcheck disable=SC2086  # one requirement a word
run_logged "$build/logs/example-dependencies.log" \
    "$venv/bin/python" -m pip install -v --disable-pip-version-check $requirements

build_backend "$build" "$venv/bin/python"
stage "Building tessarin (C++23, compiled into $build)"
run_logged "$build/logs/example-build.log" \
    "${backend_env[@]}" "$venv/bin/python" -m pip install -v "${wheel_args[@]}" "$root[solve]"

stage "Solving CHSH (examples/chsh.py)"
"$venv/bin/python" "$root/examples/chsh.py"
stage "Done"
