#!/usr/bin/env bash
# Builds tessarin into a fresh virtual environment and runs its tests: the
# Python suite against the installed package, then the C++ core tests.
#
#   bash scripts/test.sh [python]          # default: python3
#   TESSARIN_SANITIZE=1 bash scripts/test.sh [python]
#
# With TESSARIN_SANITIZE set, the extension and the core tests are built with
# AddressSanitizer and UndefinedBehaviorSanitizer, and the Python suite runs
# with the sanitizer runtime preloaded (leak detection off, PYTHONMALLOC=malloc
# so that every Python allocation is checked too).
#
# One line a stage with the elapsed time, and the compiler's progress. The wheel
# is built in build/py<version> (build/py<version>-sanitize) with the C++ tests
# on, and ctest runs in that same build tree: after scripts/example.sh, which
# builds there with the same options, only the C++ tests are compiled. Full
# logs: <build directory>/logs/.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
python=${1:-python3}
source "$root/scripts/stages.sh"

version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
flavour=${TESSARIN_SANITIZE:+-sanitize}
venv="$root/.venv-test-$version$flavour"
build=$(build_dir "$python")
wheel_options "$build"
wheel_args+=("-Ccmake.define.TESSARIN_CPP_TESTS=ON")

echo "== tessarin tests: Python $version${TESSARIN_SANITIZE:+ (sanitizers)}"
stage "Creating the test environment $venv"
"$python" -m venv "$venv"
run_logged "$build/logs/test-pip.log" "$venv/bin/python" -m pip install -q --disable-pip-version-check --upgrade pip

requirements=$(extra_requirements "$python" test solve)
stage "Installing the test tools and solvers: $requirements"
# shellcheck disable=SC2086  # one requirement a word
run_logged "$build/logs/test-dependencies.log" \
    "$venv/bin/python" -m pip install -v --disable-pip-version-check $requirements

build_backend "$build" "$venv/bin/python"
if [ -f "$build/CMakeCache.txt" ]; then
    stage "Building tessarin and the C++ tests in $build (reusing what is compiled there)"
else
    stage "Building tessarin and the C++ tests in $build"
fi
run_logged "$build/logs/test-build.log" \
    "${backend_env[@]}" "$venv/bin/python" -m pip install -v "${wheel_args[@]}" "$root[test,solve]"

run_env=()
if [ -n "${TESSARIN_SANITIZE:-}" ]; then
    runtime="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
    run_env=(env "LD_PRELOAD=$runtime" "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"
             "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1" "PYTHONMALLOC=malloc")
fi

# Run from outside the source tree so that the installed package is the one tested.
stage "Running the Python suite (tests/python)"
status=0
(cd /tmp && "${run_env[@]}" "$venv/bin/python" -m pytest -q -p no:cacheprovider "$root/tests/python") || status=$?
if [ "$status" -eq 5 ]; then
    echo "(no Python tests collected)"
    status=0
fi
[ "$status" -eq 0 ] || exit "$status"

# The core tests were built with the wheel, in the same tree.
stage "Running the C++ suite (ctest in $build)"
(cd "$build" && ctest --output-on-failure -j 2)
stage "Done"
