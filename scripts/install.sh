#!/usr/bin/env bash
# Installs everything movir needs on a fresh Debian machine, then builds and
# installs the package (with the C++ tests in the same build tree).
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
  g++ make ccache libdeflate-dev libmimalloc-dev libtbb-dev libgtest-dev unicode-data

PY=${PYTHON:-python3}
$PY -m pip install --quiet --upgrade "scikit-build-core>=0.9" cmake ninja
$PY -m pip install --quiet pyarrow numpy pytest openpyxl xlsxwriter

export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
$PY -m pip install --no-build-isolation --quiet . \
  -C build-dir=build/release \
  -C cmake.define.MOVIR_TESTS=ON \
  -C cmake.define.CMAKE_CXX_COMPILER_LAUNCHER=ccache
