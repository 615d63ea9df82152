#!/usr/bin/env bash
# Runs Veltrac against a scripted headset session, with no headset: the
# tests' stand-in hidapi (tests/fake_hidapi) is preloaded in place of the
# real library and plays tools/demo-headset.scenario.
#
#   bash tools/demo.sh                   # build/Veltrac, built if needed
#   bash tools/demo.sh Veltrac-trace     # build/Veltrac-trace
#   bash tools/demo.sh /usr/bin/Veltrac  # an installed program
#
# The stand-in is built in build/ (VELTRAC_BUILD_DIR) unless
# FAKE_HIDAPI_LIBRARY names one already built. With DEMO_NO_PAUSES=1 the
# session is played without its pauses, as the test suite checks it. The
# program's standard output, standard error and exit status are its own.
set -euo pipefail
program=${1:-Veltrac}
case "$program" in
  Veltrac | Veltrac-trace) ;;
  */*) program=$(realpath -- "$program") ;;
  *) echo "usage: $0 [Veltrac | Veltrac-trace | PATH-TO-PROGRAM]" >&2; exit 2 ;;
esac
fake=${FAKE_HIDAPI_LIBRARY:+$(realpath -- "$FAKE_HIDAPI_LIBRARY")}
cd "$(dirname "$0")/.."
build=${VELTRAC_BUILD_DIR:-build}

targets=()
[[ $program == */* ]] || { targets+=("$program"); program=$PWD/$build/$program; }
[[ -n $fake ]] || { targets+=(fake_hidapi); fake=$PWD/$build/tests/fake_hidapi/libfake_hidapi.so; }
if ((${#targets[@]})); then
  bash tools/setup.sh --build
  cmake --preset default -B "$build" >/dev/null
  cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >/dev/null
fi

scenario=$PWD/tools/demo-headset.scenario
if [[ ${DEMO_NO_PAUSES:-} == 1 ]]; then
  echo "demo: $program, a scripted headset session" >&2
  # The same steps without the pauses, read once by the stand-in at start.
  FAKE_HIDAPI_SCENARIO=<(grep -v '^sleep ' "$scenario") LD_PRELOAD=$fake exec "$program"
fi
echo "demo: $program, a scripted headset session of about ten seconds" >&2
FAKE_HIDAPI_SCENARIO=$scenario LD_PRELOAD=$fake exec "$program"
