#!/usr/bin/env bash
# Installs everything movir needs on a fresh Debian machine into a project
# virtual environment (.venv at the repository root, made with $PYTHON or
# python3), then builds and installs the package there, with the C++ tests in
# the same build tree. Nothing is installed into the interpreter itself, so
# externally managed interpreters (Debian's own python3) work too. A second
# run reuses the environment and the build tree.
#
# Settings for a second interpreter beside the first (scripts/test.sh uses
# them): MOVIR_VENV and MOVIR_BUILD_DIR name another environment and build
# tree, MOVIR_CPP_TESTS=OFF leaves the C++ tests out of the build, and
# MOVIR_SKIP_APT=1 skips the system packages a first run installed.
# MOVIR_FOR=tour installs only what the tour runs: the build's own packages and
# pyarrow, without the C++ tests and the test tools (scripts/tour.sh sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
VENV=${MOVIR_VENV:-$ROOT/.venv}
BUILD=${MOVIR_BUILD_DIR:-build/release}
CPP_TESTS=${MOVIR_CPP_TESTS:-ON}
SKIP_APT=${MOVIR_SKIP_APT:-0}
FOR=${MOVIR_FOR:-tests}
if [ "$FOR" = tour ]; then CPP_TESTS=OFF; fi
step() { echo "== $*"; }

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
if [ "$SKIP_APT" != 1 ]; then
  step "system packages: the compiler and the libraries the module links (apt-get)"
  $SUDO apt-get update -qq
  if [ "$FOR" = tour ]; then EXTRA=""; else EXTRA="libgtest-dev unicode-data"; fi
  $SUDO apt-get install -y -qq --no-install-recommends \
    g++ make ccache libdeflate-dev libmimalloc-dev libtbb-dev zlib1g-dev libisal-dev $EXTRA
fi

PY=${PYTHON:-python3}
PY=$(command -v "$PY")
# Debian's interpreter needs its venv module and headers from apt; another
# interpreter brings its own.
if ! "$PY" -c "import venv, ensurepip" >/dev/null 2>&1 || ! "$PY" -c "import sysconfig, os, sys; sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()['include'], 'Python.h')))"; then
  VER=$("$PY" -c 'import sys; print(f"{sys.version_info[0]}.{sys.version_info[1]}")')
  $SUDO apt-get install -y --no-install-recommends "python${VER}-venv" "python${VER}-dev" || \
    $SUDO apt-get install -y --no-install-recommends python3-venv python3-dev
fi

if [ ! -x "$VENV/bin/python" ] || ! "$VENV/bin/python" -c "import sys; sys.exit(sys.base_prefix != '$("$PY" -c 'import sys; print(sys.base_prefix)')')"; then
  # A new interpreter: the old environment and build tree belong to another one.
  rm -rf "$VENV" "$BUILD"
  "$PY" -m venv "$VENV"
fi
VPY="$VENV/bin/python"
export PATH="$VENV/bin:$PATH"

step "Python packages into $VENV (pip)"
$VPY -m pip install --quiet --upgrade pip
$VPY -m pip install --quiet --upgrade "scikit-build-core>=0.9" cmake ninja
$VPY -m pip install --quiet pyarrow
if [ "$FOR" != tour ]; then
  step "test tools: pytest, the independent readers and writers, polars, Dask, mypy, LibreOffice"
  $VPY -m pip install --quiet numpy pytest openpyxl xlsxwriter pandas
  # The user guide's examples run as tests: polars and a local Dask cluster are
  # among them, and mypy checks the stubs and type-checks the examples.
  $VPY -m pip install --quiet polars "dask[distributed]" mypy
  # Independent checks of written drawings: Pillow lets openpyxl load pictures,
  # LibreOffice renders charts and poppler turns its PDF into pixels.
  $VPY -m pip install --quiet pillow
  if [ "$SKIP_APT" != 1 ]; then
    $SUDO apt-get install -y -qq --no-install-recommends libreoffice-calc-nogui poppler-utils
  fi
fi

export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
if [ "$CPP_TESTS" = ON ]; then WHAT="the module and the C++ tests"; else WHAT="the module"; fi
step "building and installing $WHAT (C++, a few minutes on a cold cache)"
$VPY -m pip install --no-build-isolation --quiet . \
  -C build-dir="$BUILD" \
  -C cmake.define.MOVIR_TESTS="$CPP_TESTS" \
  -C cmake.define.CMAKE_CXX_COMPILER_LAUNCHER=ccache \
  -C cmake.define.Python_EXECUTABLE="$VPY"
