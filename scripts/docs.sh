#!/usr/bin/env bash
# Builds the documentation site into build/docs/html and checks it in a browser:
#   Sphinx with warnings as errors, every tutorial and notebook executed against the installed
#   tessarin, the API reference generated from its docstrings; then every page opened in headless
#   Chromium (scripts/docs_browser_check.py), with screenshots kept in build/docs/screenshots.
#
#   bash scripts/docs.sh [python]          # default: python3
#
# tessarin comes from .venv-test-<version> when scripts/test.sh has made it (as in CI), or from the
# venv named by TESSARIN_DOCS_VENV; otherwise it is built with its solvers into .venv-docs. The docs
# tools are the `docs` extra of pyproject.toml (pinned), installed into that venv. Without Chromium
# (Debian: apt-get install chromium) the browser check is skipped with a message.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
python=${1:-python3}
version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
out="$root/build/docs"
start=$SECONDS
stage() { echo "== docs: $1 ($((SECONDS - start)) s)"; }
mkdir -p "$out"

venv=${TESSARIN_DOCS_VENV:-$root/.venv-test-$version}
if [ ! -x "$venv/bin/python" ] || ! (cd /tmp && "$venv/bin/python" -c 'import tessarin.solve') > /dev/null 2>&1; then
    venv="$root/.venv-docs"
    stage "building tessarin with its solvers into $venv"
    "$python" -m venv "$venv"
    "$venv/bin/python" -m pip install -q --disable-pip-version-check --upgrade pip
    "$venv/bin/python" -m pip install -q --disable-pip-version-check "-Cbuild-dir=$out/wheel" "$root[solve]"
fi

stage "installing the docs tools (the docs extra) into $venv"
"$venv/bin/python" -c '
import sys, tomllib
with open(sys.argv[1], "rb") as file:
    print("\n".join(tomllib.load(file)["project"]["optional-dependencies"]["docs"]))
' "$root/pyproject.toml" > "$out/requirements.txt"
"$venv/bin/python" -m pip install -q --disable-pip-version-check -r "$out/requirements.txt"
# The notebooks' kernel is this venv's Python, whatever other "python3" kernels the machine has.
"$venv/bin/python" -m ipykernel install --sys-prefix --name python3 --display-name "Python 3" > /dev/null
export JUPYTER_PATH="$venv/share/jupyter"

stage "building the site (notebooks executed, warnings are errors)"
rm -rf "$out/html" "$out/doctrees" "$out/screenshots"
# From outside the source tree, so that the installed package is the one documented. The kernels'
# notice that they talk over local TCP without encryption is noise here.
status=0
(cd /tmp && "$venv/bin/python" -m sphinx -W --keep-going -E -j 2 -b html -d "$out/doctrees" \
    "$root/docs" "$out/html" 2>&1) |
    grep -v -e "Kernel is running over TCP without encryption" -e "INFO traitlets client.py" || status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ]; then
    echo "== docs: the build failed" >&2
    exit "$status"
fi
stage "site built: $out/html/index.html"

if command -v "${CHROMIUM:-chromium}" > /dev/null 2>&1 || command -v chromium-browser > /dev/null 2>&1; then
    stage "checking every page in headless Chromium"
    "$venv/bin/python" "$root/scripts/docs_browser_check.py" "$out/html" --screenshots "$out/screenshots"
else
    echo "== docs: Chromium not found (apt-get install chromium): the browser check is skipped"
fi
stage "done"
