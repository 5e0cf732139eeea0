#!/usr/bin/env bash
# Sets up everything the project needs on a fresh machine: Python 3.13, the
# system packages for the C++ tests, a virtual environment in .venv with the
# package and its test tools installed. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

find_python() {
    if command -v python3.13 >/dev/null 2>&1 && python3.13 -c 'import sys' >/dev/null 2>&1; then
        command -v python3.13
        return
    fi
    local candidate
    for candidate in "$HOME"/.pyenv/versions/3.13*/bin/python3.13; do
        if [ -x "$candidate" ] && "$candidate" -c 'import sys' >/dev/null 2>&1; then
            echo "$candidate"
            return
        fi
    done
    return 1
}

apt_updated=0
apt_install() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ $apt_updated -eq 0 ]; then
        apt-get update -qq
        apt_updated=1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}

PYTHON=$(find_python || true)
if [ -z "$PYTHON" ]; then
    apt_install python3.13-dev python3.13-venv
    PYTHON=$(find_python)
fi

# C++ unit tests (GoogleTest, a JSON reader for the reference vectors) and
# the sanitizer/fuzzer toolchain.
# The sanitizer runtime must match the clang that Debian installs, whatever
# its version.
apt_install libgtest-dev nlohmann-json3-dev cmake clang clang-format
# Real LP solvers that read the mps and lp exports in the tests (CBC, GLPK).
apt_install coinor-cbc glpk-utils
clang_major=$(clang --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n 1)
apt_install "libclang-rt-${clang_major}-dev"

if [ ! -x .venv/bin/python ]; then
    "$PYTHON" -m venv .venv
fi
.venv/bin/python -m pip install -q --upgrade pip
CMAKE_ARGS="-DQUENDIX_WERROR=${QUENDIX_WERROR:-OFF}" .venv/bin/python -m pip install -q ".[test,plot,solve,dask]"
