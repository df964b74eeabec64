#!/usr/bin/env bash
# Installs what the build needs, builds the release preset and renders the bundled
# example scene with its render setup into out/example.exr: one layer per element.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target quorvane

mkdir -p out
build/release/bin/quorvane render examples/shapes.gltf --setup examples/setup.json -o out/example.exr \
  --preview out/preview
echo "The example's render elements are in $(pwd)/out/example.exr, previews in $(pwd)/out/preview"
