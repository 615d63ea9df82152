#!/usr/bin/env bash
# Checks how the programs take the C++ runtime: "static" (the default,
# VELTRAC_STATIC_RUNTIME=ON), where no program needs libstdc++ or libgcc_s,
# or "shared" (OFF, as Debian links its packages), where each program that
# uses the runtime needs them and the companions do.
#
#   bash tools/runtime-check.sh static|shared PROGRAM...
set -euo pipefail
mode=$1
shift
failures=0
for program in "$@"; do
  needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | grep -E '^lib(stdc\+\+|gcc_s)\.so' || true)
  case $mode in
  static) [[ -z $needed ]] || { echo "runtime-check: $program needs $needed" >&2; failures=$((failures + 1)); } ;;
  shared) grep -q '^libstdc++\.so' <<<"$needed" || { echo "runtime-check: $program does not need libstdc++" >&2; failures=$((failures + 1)); } ;;
  *) echo "usage: runtime-check.sh static|shared PROGRAM..." >&2; exit 2 ;;
  esac
done
((failures == 0)) || exit 1
echo "runtime-check: the C++ runtime is $mode in $# programs"
