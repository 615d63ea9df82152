#!/usr/bin/env bash
# Installs what is missing, builds both programs and all tests in build/, and
# runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
export VELTRAC_SETUP_DONE=1
cmake --preset default
cmake --build --preset default -j"$(nproc)"
ctest --preset default -j"$(nproc)" "$@"
