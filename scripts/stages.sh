# Sourced by example.sh and test.sh: one line a stage with the elapsed time, the
# compiler's progress, and the build directory that the two scripts share.
#
#   stage "Installing the solvers"        ->  [ 0:42] Installing the solvers
#   run_logged LOG command...             runs the command with its full output in LOG,
#                                         showing the packages collected and the files
#                                         compiled; on failure, the end of LOG
#   build_dir PYTHON                      build/py3.11 (build/py3.11-sanitize with
#                                         TESSARIN_SANITIZE): where pip builds the wheel

stages_start=$SECONDS

stage() {
    local elapsed=$((SECONDS - stages_start))
    printf '[%2d:%02d] %s\n' $((elapsed / 60)) $((elapsed % 60)) "$*"
}

# The lines of pip -v worth showing, shortened: "Collecting cvxpy>=1.4", each compile and link
# of CMake's build ("[ 3/52] src/binding/args.cpp"), compiler diagnostics, and what was installed.
_progress_filter() {
    local root=$1
    local awk=(awk)
    # mawk reads a pipe in blocks unless told otherwise: the lines would come late.
    if awk -W version 2>&1 | grep -q mawk; then awk=(awk -W interactive); fi
    "${awk[@]}" -v root="$root/" '
        function show(text) { print "        " text; fflush() }
        /^ *\[ *[0-9]+\/[0-9]+\] / || /^ *\[ *[0-9]+%\] / {
            line = $0; sub(/^ */, "", line)
            if (match(line, /^\[[^]]*\] /)) {
                head = substr(line, 1, RLENGTH); rest = substr(line, RLENGTH + 1)
                if (rest ~ /^Building CXX object /) {
                    sub(/^Building CXX object /, "", rest); sub(/\.o$/, "", rest)
                    sub(/CMakeFiles\/[^\/]*\.dir\//, "", rest); show(head "compile " rest)
                } else if (rest ~ /^Linking /) {
                    sub(/^Linking CXX [a-z ]+ /, "", rest); show(head "link " rest)
                }
            }
            next
        }
        /^Collecting / { show($0); next }
        /(error|warning): / || /^CMake (Error|Warning)/ { l = $0; gsub(root, "", l); show(l); next }
        /^Successfully (installed|built) / { show($0); next }
    '
}

# run_logged LOG command...: the command's whole output goes to LOG, its progress to the screen.
run_logged() {
    local log=$1
    shift
    mkdir -p "$(dirname "$log")"
    local status
    set +e
    # Unbuffered, so that pip's lines come as they are written and not in blocks.
    PYTHONUNBUFFERED=1 "$@" 2>&1 | tee "$log" | _progress_filter "$root"
    status=${PIPESTATUS[0]}
    set -e
    if [ "$status" -ne 0 ]; then
        echo "failed ($status); the end of $log:" >&2
        tail -n 60 "$log" >&2
        return "$status"
    fi
}

# The build directory of a Python version, shared by example.sh and test.sh: both build the wheel
# with the same CMake options, so the second script compiles only what the first did not
# (test.sh adds the C++ tests).
build_dir() {
    local version
    version=$("$1" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
    echo "$root/build/py$version${TESSARIN_SANITIZE:+-sanitize}"
}

# The pip options that build tessarin into that directory. Warnings are errors in both scripts
# (so the flags, and the objects, are the same); a plain `pip install .` only warns.
#
# The build runs without pip's build isolation, with the build backend (scikit-build-core, and
# CMake and Ninja when the machine has none) installed once into <build directory>/backend and
# reached through PYTHONPATH: scikit-build-core clears the CMake cache, and with it every object,
# when it runs from another place than the one that configured the directory, which an isolated
# build (a new temporary environment each time) always does.
wheel_options() {
    local build=$1
    wheel_args=(--disable-pip-version-check --no-build-isolation "-Cbuild-dir=$build"
                "-Ccmake.define.TESSARIN_WERROR=ON")
    if [ -n "${TESSARIN_SANITIZE:-}" ]; then
        wheel_args+=("-Ccmake.define.TESSARIN_SANITIZE=ON" "-Ccmake.build-type=RelWithDebInfo")
    fi
}

# The dependencies of an extra of pyproject.toml ("solve", "test"), one per word.
extra_requirements() {
    "$1" - "$root/pyproject.toml" "${@:2}" << 'EOF'
import sys, tomllib
with open(sys.argv[1], "rb") as f:
    extras = tomllib.load(f)["project"]["optional-dependencies"]
print(" ".join(sorted({r for name in sys.argv[2:] for r in extras[name]})))
EOF
}

# build_backend BUILD PYTHON: installs the build backend into BUILD/backend (once) and sets
# backend_env, the environment of the pip command that builds tessarin.
build_backend() {
    local build=$1 python=$2
    local backend="$build/backend"
    if [ ! -f "$backend/.complete" ]; then
        local requirements
        requirements=$("$python" -c 'import sys, tomllib
with open(sys.argv[1], "rb") as f:
    print(" ".join(tomllib.load(f)["build-system"]["requires"]))' "$root/pyproject.toml")
        # CMake 3.24 or newer (CMakeLists.txt) and Ninja from PyPI when the machine lacks them.
        local version
        version=$(cmake --version 2> /dev/null | awk 'NR == 1 {print $3}')
        if [ -z "$version" ] || [ "$(printf '%s\n3.24\n' "$version" | sort -V | head -n 1)" != 3.24 ]; then
            requirements+=" cmake>=3.24"
        fi
        command -v ninja > /dev/null 2>&1 || requirements+=" ninja"
        stage "Installing the build backend into $backend: $requirements"
        rm -rf "$backend"
        # shellcheck disable=SC2086  # one requirement a word
        run_logged "$build/logs/backend.log" \
            "$python" -m pip install -v --disable-pip-version-check --target "$backend" $requirements
        touch "$backend/.complete"
    fi
    backend_env=(env "PYTHONPATH=$backend${PYTHONPATH:+:$PYTHONPATH}" "PATH=$backend/bin:$PATH")
}
