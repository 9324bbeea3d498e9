#!/usr/bin/env bash
# ThreadSanitizer over the C++ tests that run threads: the split build (rows of
# one moment matrix across threads), builds in several threads at once, and
# products and normal forms of values shared between threads.
#
#   bash scripts/tsan.sh            # build into build/tsan, then run
#
# Only these test files and the core's sources are compiled (a few minutes on
# 2 cores), with -fsanitize=thread at -O1. Every report stops the run
# (halt_on_error) with a non-zero exit. Reports in code outside the project
# that is not instrumented may be suppressed in scripts/tsan.supp, each with
# its reason; none is needed today.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/tsan"
compiler=${CXX:-g++}
launcher=$(command -v ccache || true)
tests=(test_threads test_moment_matrix_build)
mkdir -p "$build"

flags=(-std=c++23 -O1 -g -fsanitize=thread -fno-omit-frame-pointer -Wall -Wextra -Wconversion -Wshadow -Werror
       -I"$root/src/core" -I"$root/tests/cpp")
objects=()
sources=($(find "$root/src/core" -name '*.cpp' | sort) "$root/tests/cpp/main.cpp" "${tests[@]/#/$root/tests/cpp/}")
for source in "${sources[@]}"; do
    source=${source%.cpp}.cpp
    relative=${source#"$root"/}
    object="$build/${relative//\//_}"
    object=${object%.cpp}.o
    objects+=("$object")
    if [ ! -e "$object" ] || [ "$source" -nt "$object" ] || [ -n "$(find "$root/src/core" "$root/tests/cpp" -name '*.hpp' -newer "$object" -print -quit)" ]; then
        echo "compiling $relative"
        $launcher "$compiler" "${flags[@]}" -c "$source" -o "$object" &
        # At most two compilers at once.
        while [ "$(jobs -rp | wc -l)" -ge "${TESSARIN_TSAN_JOBS:-2}" ]; do wait -n; done
    fi
done
wait
"$compiler" -fsanitize=thread "${objects[@]}" -o "$build/thread_tests" -lpthread

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp ${TSAN_OPTIONS:-}"
for test in "${tests[@]}"; do
    echo "== $test under ThreadSanitizer"
    "$build/thread_tests" "$test"
done
echo "ThreadSanitizer: no report"
