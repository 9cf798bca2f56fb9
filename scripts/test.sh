#!/usr/bin/env bash
# Installs everything, builds, and runs every test: pytest, the C++ tests, and
# the C++ tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh
PY="$(pwd)/.venv/bin/python"
export PATH="$(pwd)/.venv/bin:$PATH"
JOBS=$(nproc 2>/dev/null || echo 2)

# The package build tree also holds the C++ tests.
cmake --build build/release -j "$JOBS"
ctest --test-dir build/release --output-on-failure -j "$JOBS"

# The docs and stub tests skip without these; here they must run.
$PY -c "import mypy, polars, dask.distributed"
# pytest exits 5 when it collects nothing; set -e turns that into a failure.
# It also runs mypy's stubtest against the installed package and mypy over the
# docs' examples (tests/test_stubs.py, tests/test_docs.py).
$PY -m pytest -q -p no:cacheprovider tests

# The package again on the newest other CPython the machine has (its own
# environment and build tree, no C++ tests; ccache serves the objects that do
# not include Python.h), and pytest there.
OTHER_PY=$(bash scripts/other_python.sh "$PY")
if [ -n "$OTHER_PY" ]; then
  echo "== pytest on $("$OTHER_PY" -c 'import sys; print(sys.version.split()[0])') ($OTHER_PY)"
  OTHER_VENV="$(pwd)/.venv-other"
  MOVIR_VENV="$OTHER_VENV" MOVIR_BUILD_DIR=build/other MOVIR_CPP_TESTS=OFF MOVIR_SKIP_APT=1 \
    PYTHON="$OTHER_PY" bash scripts/install.sh
  "$OTHER_VENV/bin/python" -c "import mypy, polars, dask.distributed"
  # Run from the installed package, not the first interpreter's build copy.
  PATH="$OTHER_VENV/bin:$PATH" "$OTHER_VENV/bin/python" -m pytest -q -p no:cacheprovider tests
else
  echo "== no other CPython 3.11 or newer found: pytest ran on $("$PY" -c 'import sys; print(sys.version.split()[0])') only"
fi

# Sanitizer build of the C++ tests (no Python module in it). The embedded
# interpreter keeps allocations alive until exit, so leak checks cover the
# native tests only.
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMOVIR_TESTS=ON -DMOVIR_SANITIZE=ON \
  -DMOVIR_MODULE=OFF -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DPython_EXECUTABLE="$PY"
cmake --build build/asan -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan -L native --output-on-failure -j "$JOBS"
UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build/asan -L embed --output-on-failure -j "$JOBS"
