#!/usr/bin/env bash
# Prints the newest CPython on this machine that is newer than the given one
# (3.11 or newer, a GIL build), or nothing. Looks on PATH (python3.N) and in
# pyenv's versions; downloads nothing.
set -uo pipefail
BASE=${1:?usage: other_python.sh <python>}
version_of() {
  "$1" -c 'import sys, sysconfig
if sys.implementation.name == "cpython" and sys.version_info >= (3, 11) and not sysconfig.get_config_var("Py_GIL_DISABLED"):
    print("%d.%d.%d" % sys.version_info[:3])' 2>/dev/null
}
BASE_VER=$(version_of "$BASE")
[ -n "$BASE_VER" ] || exit 0
CANDIDATES=()
for minor in $(seq 11 30); do
  p=$(command -v "python3.$minor" 2>/dev/null) && CANDIDATES+=("$p")
done
PYENV_DIR=${PYENV_ROOT:-$HOME/.pyenv}
for p in "$PYENV_DIR"/versions/*/bin/python3; do
  [ -x "$p" ] && CANDIDATES+=("$p")
done
BEST=""
BEST_VER=$BASE_VER
for p in "${CANDIDATES[@]}"; do
  v=$(version_of "$p") || continue
  [ -n "$v" ] || continue
  # Newer minor version than the base only: a patch release of the same
  # minor builds the same module.
  [ "${v%.*}" != "${BASE_VER%.*}" ] || continue
  if [ "$(printf '%s\n%s\n' "$BEST_VER" "$v" | sort -V | tail -1)" = "$v" ] && [ "$v" != "$BEST_VER" ]; then
    BEST=$p
    BEST_VER=$v
  fi
done
[ -n "$BEST" ] && echo "$BEST"
exit 0
