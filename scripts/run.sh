#!/usr/bin/env bash
# Installs what is needed, builds Dravo (release) and starts it. When no
# Redis server answers on 127.0.0.1:6379, a private one with sample keys runs
# there until Dravo exits.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DDRAVO_BUILD_TESTS=OFF
cmake --build build/release --target dravo
exec bash scripts/with-sample-server.sh 6379 build/release/src/dravo "$@"
