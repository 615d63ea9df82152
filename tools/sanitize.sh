#!/usr/bin/env bash
# Builds both programs, the tests and the stand-in hidapi with AddressSanitizer
# and UndefinedBehaviorSanitizer in build-asan/, and runs the test suite there.
# Any sanitizer report ends the process that made it with status 86, which
# fails its test (the end-to-end tests compare every program's exit status and
# stderr). Extra arguments go to ctest.
#
# Left out: the VM tests (label vm). They boot the programs inside qemu
# guests whose root file systems hold the programs and hidapi, not the
# sanitizer runtimes they would need there. The memcheck tests skip
# themselves: valgrind cannot run programs built with AddressSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh
cmake --preset asan
cmake --build --preset asan -j"$(nproc)"

# The test preset asan leaves out the VM test and sets ASAN_OPTIONS and
# UBSAN_OPTIONS. verify_asan_link_order=0 there: the end-to-end tests preload
# the stand-in hidapi, which then comes ahead of the sanitizer runtime in the
# load order.
ctest --preset asan -j"$(nproc)" "$@"
