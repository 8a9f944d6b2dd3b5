#!/usr/bin/env bash
# Sets up, builds and starts Numora with the simulated reader and the demo card-system file.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target numora-demo
exec ./build/src/numora-demo "$@"
