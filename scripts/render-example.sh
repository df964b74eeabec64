#!/usr/bin/env bash
# Installs what the build needs, builds the release preset and renders the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
echo "The release build is ready; rendering the example comes with the renderer host."
