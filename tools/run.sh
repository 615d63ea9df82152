#!/usr/bin/env bash
# Installs what is missing, builds both programs in build/ and runs one of
# them: Veltrac (the default) or Veltrac-trace.
set -euo pipefail
program=${1:-Veltrac}
case "$program" in
  Veltrac | Veltrac-trace) ;;
  *) echo "usage: $0 [Veltrac | Veltrac-trace]" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
bash tools/setup.sh --build
cmake --log-level=ERROR -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target "$program" >/dev/null
exec "./build/$program"
