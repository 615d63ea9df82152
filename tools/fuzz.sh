#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz/ (CMake, clang 16, libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer) and runs each for a bounded
# time, all at once. Fails when a target finds a crash or a broken property;
# the input that did it is left in build-fuzz/artifacts/.
#
# Usage: tools/fuzz.sh [SECONDS]   (each target's run time, default 60)
#        tools/fuzz.sh --build     (build only)
# Reproduce a finding: build-fuzz/TARGET build-fuzz/artifacts/TARGET-crash-...
#
# Targets (fuzz/*_fuzzer.cpp): decoder (every report length 0-64, any bytes,
# both build profiles, and the trace), failure (hidapi's wide error texts,
# up to 250 000 code units, and the failure's renderings)
# history (a battery history file's text, read back and estimated at
# each of its last records) and settings (a settings file's text, its
# warnings and its escaped form). The committed seeds
# in fuzz/corpus/TARGET are copied into build-fuzz/corpus/TARGET, which keeps
# what the runs add. A third run fuzzes the failure target with texts of
# 100 000 to 250 000 code units, from a 200 000-unit seed made here.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh
seconds=${1:-60}
out=build-fuzz
# The preset fuzz: the CMake option VELTRAC_FUZZ, clang 16 with libc++, every
# source with AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer's
# coverage.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)" >/dev/null
[[ $seconds == --build ]] && exit 0

mkdir -p "$out/artifacts"
mkdir -p "$out/corpus/decoder" "$out/corpus/failure" "$out/corpus/failure_huge" "$out/corpus/history" \
  "$out/corpus/settings"
cp fuzz/corpus/decoder/* "$out/corpus/decoder/"
cp fuzz/corpus/failure/* "$out/corpus/failure/"
cp fuzz/corpus/history/* "$out/corpus/history/"
cp fuzz/corpus/settings/* "$out/corpus/settings/"
# The 200 000-unit seed, in 3-byte units: a, a double quote, é, a combining
# acute accent and a bell, 40 000 times.
{
  printf '\x01'
  for ((i = 0; i < 40000; i++)); do printf 'a\0\0"\0\0\xe9\0\0\x01\x03\0\x07\0\0'; done
} >"$out/corpus/failure_huge/200000_units"

run() {  # NAME TARGET CORPUS OPTION...: one bounded run, its output in build-fuzz/NAME.log
  local name=$1 target=$2 corpus=$3
  shift 3
  "$out/${target}_fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/$name-" "$@" "$out/corpus/$corpus" >"$out/$name.log" 2>&1
}
# Five runs at once: the decoder; the failure texts at the lengths where most
# of the fuzzing happens; texts of 100 000 to 250 000 code units, mutated
# from the large seed at full length; the history; and the settings.
declare -A pids
run decoder decoder decoder -max_len=65 &
pids[decoder]=$!
run failure failure failure -max_len=4096 &
pids[failure]=$!
run failure_huge failure failure_huge -max_len=750001 -len_control=0 &
pids[failure_huge]=$!
run history history history -max_len=8192 &
pids[history]=$!
run settings settings settings -max_len=8192 &
pids[settings]=$!

status=0
for name in decoder failure failure_huge history settings; do
  if wait "${pids[$name]}"; then
    echo "$name: $(grep -m1 -o 'Done [0-9]* runs in [0-9]* second(s)' "$out/$name.log")"
  else
    status=1
    echo "$name: FAILED (see $out/$name.log)"
    grep -A20 -m1 -E 'ERROR|_fuzzer: |runtime error' "$out/$name.log" || tail -20 "$out/$name.log"
  fi
done
exit $status
