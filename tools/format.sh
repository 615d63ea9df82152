#!/usr/bin/env bash
# Formats the C and C++ sources with clang-format and the style in
# .clang-format; with --check, changes nothing and fails on any source that
# the style would change. The generated Unicode ranges are left as the
# generator writes them.
#
# Usage: tools/format.sh [--check]
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh

mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.h')
if [[ ${1:-} == --check ]]; then
  clang-format --dry-run --Werror "${sources[@]}"
  echo "format: ${#sources[@]} sources match .clang-format"
else
  clang-format -i "${sources[@]}"
fi
