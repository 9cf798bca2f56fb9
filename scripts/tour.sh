#!/usr/bin/env bash
# Installs everything and runs the tour of what movir does.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh
.venv/bin/python examples/tour.py
