#!/usr/bin/env bash
# Builds both programs, the tests and the stand-in hidapi with AddressSanitizer
# and UndefinedBehaviorSanitizer in build-asan/, and runs the test suite there.
# Any sanitizer report ends the process that made it with status 86, which
# fails its test (the end-to-end tests compare every program's exit status and
# stderr). Extra arguments go to ctest.
#
# Left out: the VM test (label vm). It boots the programs inside a qemu guest
# whose root file system holds only the programs and hidapi, not the
# sanitizer runtimes they would need there. The memcheck tests skip
# themselves: valgrind cannot run programs built with AddressSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh
jobs=$(nproc)
cmake -S . -B build-asan -DVELTRAC_SANITIZE=ON -DVELTRAC_BENCHMARKS=OFF
cmake --build build-asan -j"$jobs"

# verify_asan_link_order=0: the end-to-end tests preload the stand-in hidapi,
# which then comes ahead of the sanitizer runtime in the load order.
export ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=1:exitcode=86:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=86"
ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE vm "$@"
