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
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
python=${1:-python3}
version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
flavour=${TESSARIN_SANITIZE:+-sanitize}
venv="$root/.venv-test-$version$flavour"
build="$root/build/test-$version$flavour"

echo "== tessarin tests: Python $version${TESSARIN_SANITIZE:+ (sanitizers)}"
"$python" -m venv "$venv"
"$venv/bin/python" -m pip install -q --disable-pip-version-check --upgrade pip

# Warnings are errors here (and so in CI); a plain `pip install .` only warns.
install_args=(-q --disable-pip-version-check "-Cbuild-dir=$build/wheel" "-Ccmake.define.TESSARIN_WERROR=ON")
if [ -n "${TESSARIN_SANITIZE:-}" ]; then
    install_args+=("-Ccmake.define.TESSARIN_SANITIZE=ON" "-Ccmake.build-type=RelWithDebInfo")
fi
"$venv/bin/python" -m pip install "${install_args[@]}" "$root[test,solve]"

run_env=()
if [ -n "${TESSARIN_SANITIZE:-}" ]; then
    runtime="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
    run_env=(env "LD_PRELOAD=$runtime" "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"
             "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1" "PYTHONMALLOC=malloc")
fi

# Run from outside the source tree so that the installed package is the one tested.
status=0
(cd /tmp && "${run_env[@]}" "$venv/bin/python" -m pytest -q -p no:cacheprovider "$root/tests/python") || status=$?
if [ "$status" -eq 5 ]; then
    echo "(no Python tests collected)"
    status=0
fi
[ "$status" -eq 0 ] || exit "$status"

cmake_args=(-DTESSARIN_PYTHON=OFF -DTESSARIN_CPP_TESTS=ON -DTESSARIN_WERROR=ON)
[ -n "${TESSARIN_SANITIZE:-}" ] && cmake_args+=(-DTESSARIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
cmake -S "$root" -B "$build/cpp" "${cmake_args[@]}" > /dev/null
cmake --build "$build/cpp" -j 2 > /dev/null
(cd "$build/cpp" && ctest --output-on-failure -j 2)
