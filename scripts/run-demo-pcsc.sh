#!/usr/bin/env bash
# Sets up, builds and runs the PC/SC demo: cards issued through a real pcscd, vsmartcard's
# virtual reader and the virtual card program (pcscd is started when none runs, and stopped).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target numora-demo-pcsc numora-vcard
exec ./build/tests/numora-demo-pcsc "$@"
