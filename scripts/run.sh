#!/usr/bin/env bash
# Installs what is needed, builds Dravo (release) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DDRAVO_BUILD_TESTS=OFF
cmake --build build/release --target dravo
exec build/release/src/dravo "$@"
