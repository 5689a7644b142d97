#!/usr/bin/env bash
# Installs what is missing, builds kestro-pos and the plugin in build/, and runs
# the whole story against a local bank sandbox. Nothing stays running afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target kestro-pos >/dev/null
exec build/bin/kestro-pos demo "$@"
