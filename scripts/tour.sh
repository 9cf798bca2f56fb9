#!/usr/bin/env bash
# Installs what the tour needs (the build's system packages, pyarrow) and runs
# the tour of what movir does.
set -euo pipefail
cd "$(dirname "$0")/.."
MOVIR_FOR=tour bash scripts/install.sh
echo "== the tour: examples/tour.py"
.venv/bin/python examples/tour.py
