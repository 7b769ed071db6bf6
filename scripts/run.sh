#!/usr/bin/env bash
# Installs what is missing, builds Lumora (optimised) and runs it from its program directory.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
exec build/release/bin/lumora "$@"
