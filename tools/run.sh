#!/usr/bin/env bash
# Installs what building needs if it is missing, builds one of the programs
# in build/ and runs it: Veltrac (the default), Veltrac-trace or
# Veltrac-notify (which builds and runs Veltrac too).
set -euo pipefail
program=${1:-Veltrac}
case "$program" in
  Veltrac | Veltrac-trace | Veltrac-notify) ;;
  *) echo "usage: $0 [Veltrac | Veltrac-trace | Veltrac-notify]" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
bash tools/setup.sh --build
cmake --preset default --log-level=ERROR >/dev/null
cmake --build --preset default -j"$(nproc)" --target "$program" >/dev/null
exec "./build/$program"
