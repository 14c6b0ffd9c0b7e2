#!/usr/bin/env bash
# Builds Stampwright in Release and starts it; arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTAMPWRIGHT_TESTS=OFF >/dev/null
cmake --build build --target stampwright stampwright-window
exec ./build/stampwright "$@"
