#!/usr/bin/env bash
# Measures Veltrac against the floor program (bench/floor.c) side by side, and
# Veltrac-trace against the floor's trace twin, and prints a Markdown table of
# the ratios program / floor. A few rows weigh the hardened build (the
# default) against Veltrac built without hardening, and a few the companion
# Veltrac-notify against Veltrac (bench/notify_bench.cpp). Then a table of
# the time left's errors over generated histories (bench/estimate_bench.cpp).
#   bash bench/run.sh           the full run
#   bash bench/run.sh --short   a quick run that only shows the benchmarks work
# Fails only when a measurement cannot be made, never because of a ratio.
# What each row measures, and the last full run: bench/README.md.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
  "") short=0 ;;
  --short) short=1 ;;
  *) echo "usage: $0 [--short]" >&2; exit 2 ;;
esac
if ((short)); then
  reports=20000 throughput_runs=3 startup_rounds=2 startup_runs=50 rss_runs=10 peak_runs=3 idle_seconds=1 strace_reports=2000 micro_time=0.01
  notify_reports=30 notifications="1000 10000" estimate_seeds=5 flood_reports=100000 owned_starts=5
else
  reports=200000 throughput_runs=21 startup_rounds=10 startup_runs=200 rss_runs=200 peak_runs=20 idle_seconds=5 strace_reports=20000 micro_time=0.5
  notify_reports=200 notifications="10000 100000" estimate_seeds=50 flood_reports=100000 owned_starts=51
fi

note() { echo "bench: [${SECONDS}s] $*" >&2; }

bash tools/setup.sh >&2
# The presets bench and bench-unhardened (CMakePresets.json).
build="build-bench"
unhardened_build="build-bench-unhardened"
for preset in bench bench-unhardened; do
  note "building the preset $preset"
  cmake --preset $preset >/dev/null
  cmake --build --preset $preset -j"$(nproc)" >/dev/null
done

veltrac=$PWD/$build/Veltrac
unhardened=$PWD/$unhardened_build/Veltrac
floor=$PWD/$build/bench/veltrac_floor
trace=$PWD/$build/Veltrac-trace
floor_trace=$PWD/$build/bench/veltrac_floor_trace
fake=$PWD/$build/tests/fake_hidapi/libfake_hidapi.so
programs=("$veltrac" "$floor")
# The trace builds write ten times as much per report: a tenth of the reports.
trace_reports=$((reports / 10))

work=$(mktemp -d)
trap 'exec 3>&- 4>&-; rm -rf "$work"' EXIT

# A scenario of `count` reports of the headset, 64 bytes each: battery,
# charging, microphone, an unknown code and battery again; then `tail`.
scenario() {
  local file=$1 count=$2 tail=$3
  {
    echo 'device path="/dev/hidraw0" vid=1b1c pid=0a6b interface=3 bus=1'
    echo 'open ok'
    echo "repeat $((count / 5))"
    echo 'read 00 00 00 0F 00 55 03 00*57'
    echo 'read 00 00 00 10 00 01 00 00*57'
    echo 'read 00 00 00 A6 00 00 00 00*57'
    echo 'read 00 00 00 42 00 00 00 00*57'
    echo 'read 00 00 00 0F 00 E8 03 00*57'
    echo 'end'
    echo "$tail"
  } >"$file"
}
scenario "$work/reports" "$reports" 'read fail "Input/output error"'
scenario "$work/trace_reports" "$trace_reports" 'read fail "Input/output error"'
scenario "$work/strace" "$strace_reports" 'read fail "Input/output error"'
scenario "$work/trace_strace" "$((strace_reports / 10))" 'read fail "Input/output error"'
scenario "$work/none" 0 'read fail "Input/output error"'
scenario "$work/blocking" "$reports" "fifo $work/fifo"
mkfifo "$work/fifo"

# The floors must print the same event lines, or the comparison means
# nothing; only the read failure's line differs, since they render no error.
note "checking that each program and its floor print the same lines"
faked=(env LD_PRELOAD="$fake" FAKE_HIDAPI_SCENARIO="$work/strace")
for pair in "$veltrac $floor" "$trace $floor_trace"; do
  read -r program its_floor <<<"$pair"
  cmp -s <("${faked[@]}" "$program" | sed '$d') <("${faked[@]}" "$its_floor" | sed '$d') ||
    { echo "bench: $(basename "$program") and its floor print different lines" >&2; exit 1; }
done

# Rows of the table: measurement, program, floor, ratio, goal.
rows=()
row() { rows+=("| $1 | $2 | $3 | $4 | $5 |"); }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "–" }'; }
# "value unit" with the given number of decimals, scaled by factor.
show() { awk -v v="$1" -v f="$3" -v d="$4" -v u="$2" 'BEGIN { printf "%.*f %s", d, v * f, u }'; }

# The median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Wall time of every run, the two programs taking turns so that a change of
# the machine's load hits both alike; one "seconds seconds" line per round.
# Each run is held on one CPU: a pipe between two CPUs makes the time swing by
# a factor of three with the timing of the reader's wake-ups.
cpu=$(awk '{ print $39 }' /proc/self/stat)
note "throughput: $reports reports ($trace_reports for the trace builds), $throughput_runs runs each, on CPU $cpu"
throughput() {  # TO_PIPE SCENARIO PROGRAM FLOOR
  local to_pipe=$1 scenario=$2 start
  for ((i = 0; i < throughput_runs; i++)); do
    for program in "$3" "$4"; do
      start=$EPOCHREALTIME
      if ((to_pipe)); then
        taskset -c "$cpu" sh -c '"$@" | cat >/dev/null' sh \
          env LD_PRELOAD="$fake" FAKE_HIDAPI_SCENARIO="$scenario" "$program"
      else
        taskset -c "$cpu" env LD_PRELOAD="$fake" FAKE_HIDAPI_SCENARIO="$scenario" "$program" >/dev/null
      fi
      printf '%s ' "$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')"
    done
    echo
  done
}
# The fastest run of each: the load of a shared machine only ever adds time.
throughput_row() {  # LABEL TO_PIPE SCENARIO PROGRAM FLOOR [GOAL]
  local label=$1 goal=${6:-≤ 1.05}
  shift
  throughput "$1" "$2" "$3" "$4" >"$work/t"
  local v f
  v=$(awk '{ print $1 }' "$work/t" | sort -g | head -n 1)
  f=$(awk '{ print $2 }' "$work/t" | sort -g | head -n 1)
  row "$label (fastest of $throughput_runs runs)" "$(show "$v" ms 1000 1)" "$(show "$f" ms 1000 1)" "$(ratio "$v" "$f")" "$goal"
}
to_null="output to /dev/null"
to_pipe="output to a pipe read by cat on the same CPU"
throughput_row "time for $reports reports, $to_null" 0 "$work/reports" "$veltrac" "$floor"
throughput_row "time for $reports reports, $to_pipe" 1 "$work/reports" "$veltrac" "$floor"
trace_label="trace build (Veltrac-trace; floor: its trace twin): time for $trace_reports reports"
throughput_row "$trace_label, $to_null" 0 "$work/trace_reports" "$trace" "$floor_trace"
throughput_row "$trace_label, $to_pipe" 1 "$work/trace_reports" "$trace" "$floor_trace"
# What the hardening costs: the same program, built with and without it.
hardening_label="hardening (Veltrac; floor: Veltrac built with -DVELTRAC_HARDEN=OFF)"
throughput_row "$hardening_label: time for $reports reports, $to_null" 0 "$work/reports" "$veltrac" "$unhardened" "–"
throughput_row "$hardening_label: time for $reports reports, $to_pipe" 1 "$work/reports" "$veltrac" "$unhardened" "–"

note "system calls"
syscalls() {  # total count of system calls of one run
  local scenario=$1 program=$2
  if [[ -n $scenario ]]; then
    strace -f -c -o "$work/s" -E LD_PRELOAD="$fake" -E FAKE_HIDAPI_SCENARIO="$scenario" "$program" >/dev/null 2>&1 || true
  else
    strace -f -c -o "$work/s" "$program" >/dev/null 2>&1 || true
  fi
  awk '$NF == "total" { print $4 }' "$work/s"
}
per_report_row() {  # LABEL SCENARIO REPORTS PROGRAM FLOOR
  local label=$1 scenario=$2 count=$3 program many none per_report=()
  for program in "$4" "$5"; do
    many=$(syscalls "$scenario" "$program")
    none=$(syscalls "$work/none" "$program")
    per_report+=("$(awk -v a="$many" -v b="$none" -v n="$count" 'BEGIN { printf "%.2f", (a - b) / n }')")
  done
  row "$label" "${per_report[0]}" "${per_report[1]}" "$(ratio "${per_report[@]}")" "≤ 1.00"
}
per_report_row "system calls per report (strace -c -f)" "$work/strace" "$strace_reports" "$veltrac" "$floor"
per_report_row "trace build (Veltrac-trace; floor: its trace twin): system calls per report (strace -c -f)" \
  "$work/trace_strace" "$((strace_reports / 10))" "$trace" "$floor_trace"
start_calls=("$(syscalls "" "$veltrac")" "$(syscalls "" "$floor")")
row "system calls from start to exit, no device" "${start_calls[0]}" "${start_calls[1]}" "$(ratio "${start_calls[@]}")" "–"

# hyperfine in rounds, the programs taking turns: the medians of the rounds'
# medians, and the median of the rounds' ratios.
note "start-up: $startup_rounds rounds of $startup_runs runs each, real hidapi"
startup_row() {  # LABEL PROGRAM FLOOR GOAL
  local v f r
  for ((i = 0; i < startup_rounds; i++)); do
    hyperfine -N --style none --ignore-failure --warmup 10 --runs "$startup_runs" --export-csv "$work/s.csv" \
      "$2" "$3" >/dev/null 2>&1
    awk -F, 'NR > 1 { printf "%s ", $4 } END { print "" }' "$work/s.csv"
  done >"$work/s"
  v=$(awk '{ print $1 }' "$work/s" | median)
  f=$(awk '{ print $2 }' "$work/s" | median)
  r=$(awk '{ print $1 / $2 }' "$work/s" | median)
  row "$1 (hyperfine, $startup_rounds × $startup_runs runs)" "$(show "$v" ms 1000 3)" \
    "$(show "$f" ms 1000 3)" "$(ratio "$r" 1)" "$4"
}
startup_row "start-up to exit, no device" "$veltrac" "$floor" "≤ 1.10"
startup_row "$hardening_label: start-up to exit, no device" "$veltrac" "$unhardened" "–"

note "peak RSS"
# Mean of /usr/bin/time's %M (KiB) over the runs, the programs interleaved.
time_rss() {
  local runs=$1 scenario=$2 sums=(0 0)
  for ((i = 0; i < runs; i++)); do
    for p in 0 1; do
      if [[ -n $scenario ]]; then
        /usr/bin/time -q -f %M -o "$work/m" env LD_PRELOAD="$fake" FAKE_HIDAPI_SCENARIO="$scenario" \
          "${programs[p]}" >/dev/null 2>&1 || true
      else
        /usr/bin/time -q -f %M -o "$work/m" "${programs[p]}" >/dev/null 2>&1 || true
      fi
      sums[p]=$((sums[p] + $(tail -n 1 "$work/m")))
    done
  done
  echo $((sums[0] / runs)) $((sums[1] / runs))
}
# Waits until the process blocks on a pipe (its stderr or the stand-in's
# FIFO) and prints its VmHWM (KiB), the exact peak so far.
peak_when_blocked() {
  local pid=$1 tries=0
  until [[ $(cat "/proc/$pid/wchan" 2>/dev/null) == *pipe* ]]; do
    if ! kill -0 "$pid" 2>/dev/null || ((++tries > 6000)); then
      echo "bench: process $pid ended or never blocked" >&2
      return 1
    fi
    sleep 0.01
  done
  awk '$1 == "VmHWM:" { print $2 }' "/proc/$pid/status"
}
# Exact peak of the no-device path: standard error is a full pipe, so the
# process stops at its last line, with all its work done.
exact_rss_no_device() {
  local sums=(0 0) pid peak
  for ((i = 0; i < peak_runs; i++)); do
    for p in 0 1; do
      mkfifo "$work/err"
      exec 4<>"$work/err"
      head -c 65536 /dev/zero >&4  # fills the pipe
      "${programs[p]}" >/dev/null 2>&4 4>&- &
      pid=$!
      peak=$(peak_when_blocked $pid)
      sums[p]=$((sums[p] + peak))
      head -c 65536 <&4 >/dev/null
      wait $pid || true
      exec 4>&-
      rm "$work/err"
    done
  done
  echo $((sums[0] / peak_runs)) $((sums[1] / peak_runs))
}
# The running path: the reports are handled, then the process blocks waiting
# for the next one; gives the exact peak and the CPU time used while blocked.
idle_ticks=()
blocked_peak=()
for program in "${programs[@]}"; do
  exec 3<>"$work/fifo"  # a writer, so that the stand-in's open does not wait
  env LD_PRELOAD="$fake" FAKE_HIDAPI_SCENARIO="$work/blocking" "$program" >/dev/null 3>&- &
  pid=$!
  peak=$(peak_when_blocked $pid)
  blocked_peak+=("$peak")
  before=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
  sleep "$idle_seconds"
  after=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
  idle_ticks+=($((after - before)))
  exec 3>&-  # end of file: the next read fails and the run ends
  wait $pid
done

read -r -a m < <(time_rss "$rss_runs" "")
row "peak RSS, no device (/usr/bin/time %M, mean of $rss_runs runs)" "${m[0]} KiB" "${m[1]} KiB" "$(ratio "${m[@]}")" "≤ 1.10"
read -r -a m < <(exact_rss_no_device)
row "peak RSS, no device (VmHWM, mean of $peak_runs runs)" "${m[0]} KiB" "${m[1]} KiB" "$(ratio "${m[@]}")" "≤ 1.10"
read -r -a m < <(time_rss "$peak_runs" "$work/reports")
row "peak RSS, $reports reports (/usr/bin/time %M, mean of $peak_runs runs)" "${m[0]} KiB" "${m[1]} KiB" "$(ratio "${m[@]}")" "≤ 1.10"
row "peak RSS, $reports reports (VmHWM)" "${blocked_peak[0]} KiB" "${blocked_peak[1]} KiB" "$(ratio "${blocked_peak[@]}")" "≤ 1.10"
row "CPU time while blocked for $idle_seconds s (clock ticks of $(getconf CLK_TCK) Hz)" "${idle_ticks[0]}" "${idle_ticks[1]}" "–" "0"

# The companion on a private session bus with the tests' notification
# service: how long a report's lines take to come out while the service
# answers each call after 200 ms, against Veltrac alone; and its peak RSS
# after few and after many notifications, each answered and then closed.
read -r few many <<<"$notifications"
note "the companion: $notify_reports reports each for the latency, then $many notifications"
"$build/bench/veltrac_notify_bench" "$notify_reports" "$few" "$many" >"$work/notify"
read -r _ median_notify median_alone median_piped largest_notify largest_alone largest_piped \
  < <(grep '^latency ' "$work/notify")
latency_label="companion (Veltrac-notify; floor: Veltrac): report to its lines on stdout, service answering after 200 ms"
latency_goal="same within one pipe hop, < 1 ms"
row "$latency_label: median of $notify_reports reports" "$(show "$median_notify" µs 1 0)" \
  "$(show "$median_alone" µs 1 0)" "$(ratio "$median_notify" "$median_alone")" "$latency_goal"
row "$latency_label: largest of $notify_reports reports" "$(show "$largest_notify" µs 1 0)" \
  "$(show "$largest_alone" µs 1 0)" "$(ratio "$largest_notify" "$largest_alone")" "$latency_goal"
# One pipe hop more than Veltrac alone is what the companion adds by being
# there: Veltrac | cat is the floor its goal names.
piped_label="companion (Veltrac-notify; floor: Veltrac | cat, one pipe hop more): report to its lines on stdout, service answering after 200 ms"
row "$piped_label: median of $notify_reports reports" "$(show "$median_notify" µs 1 0)" \
  "$(show "$median_piped" µs 1 0)" "$(ratio "$median_notify" "$median_piped")" "–"
row "$piped_label: largest of $notify_reports reports" "$(show "$largest_notify" µs 1 0)" \
  "$(show "$largest_piped" µs 1 0)" "$(ratio "$largest_notify" "$largest_piped")" "–"
few_kib=$(awk -v n="$few" '$1 == "peak" && $2 == n { print $3 }' "$work/notify")
many_kib=$(awk -v n="$many" '$1 == "peak" && $2 == n { print $3 }' "$work/notify")
row "companion (Veltrac-notify after $many notifications; floor: after $few), service closing each: peak RSS (VmHWM, before the unplug)" \
  "$many_kib KiB" "$few_kib KiB" "$(ratio "$many_kib" "$few_kib")" "≤ 1.05"

# The companion's state service under a burst of battery reports while a
# client on the bus asks for every signal and never reads; and the time from
# its start until its bus name is owned, against a minimal sd-bus service.
note "the companion: a burst of $flood_reports reports, then $owned_starts starts each"
"$build/bench/veltrac_flood_bench" "$flood_reports" "$owned_starts" >"$work/flood"
read -r _ start_kib flood_kib worst_ms last_ms < <(grep '^flood ' "$work/flood")
flood_label="companion under a burst of $flood_reports battery reports, a client subscribed to every signal never reading"
row "$flood_label: peak RSS (VmHWM; floor: its VmRSS before the burst)" "$flood_kib KiB" \
  "$start_kib KiB" "$(ratio "$flood_kib" "$start_kib")" "≤ 2 × start-up + 4 MiB"
row "$flood_label: slowest answer to a GetAll, one every 10 ms" "$(show "$worst_ms" ms 1 1)" "–" "–" "< 1 s"
row "$flood_label: the burst's last line read to a GetAll giving its level" "$(show "$last_ms" ms 1 1)" "–" "–" "at once"
read -r _ owned_notify owned_service < <(grep '^owned ' "$work/flood")
row "companion (Veltrac-notify; floor: a minimal sd-bus service): start to its bus name owned, median of $owned_starts starts" \
  "$(show "$owned_notify" ms 1 2)" "$(show "$owned_service" ms 1 2)" "$(ratio "$owned_notify" "$owned_service")" "–"

# --follow-seat waiting for the session while /dev changes around it, in a
# mount namespace of its own (as root; "–" otherwise).
note "the companion following the seat: 1000 changes in /dev"
read -r _ seat_wakeups seat_idle < <(bash bench/seat_wakeups.sh "$build/Veltrac-notify" 1000)
row "companion --follow-seat waiting, 1000 changes in /dev that are not the headset's: wake-ups (floor: the same time with no change)" \
  "${seat_wakeups/-/–}" "${seat_idle/-/–}" "–" "0"

note "micro-benchmarks"
"$build/bench/veltrac_micro_benchmarks" --benchmark_min_time="$micro_time" --benchmark_format=csv \
  >"$work/micro.csv" 2>/dev/null
# name -> cpu_time in ns
micro() { awk -F, -v name="\"$1\"" '$1 == name { print $4 }' "$work/micro.csv"; }
decode=$(micro decode_and_print) lines=$(micro write_lines)
row "decode_report and one write(2) to /dev/null; floor: the same lines, one write(2) each (micro-benchmark)" \
  "$(show "$decode" ns 1 0)" "$(show "$lines" ns 1 0)" "$(ratio "$decode" "$lines")" "–"
row "describe_report (micro-benchmark)" "$(show "$(micro describe_report)" ns 1 1)" "–" "–" "–"
row "debug_text of a 4 KiB failure text (micro-benchmark)" "$(show "$(micro failure_debug_text/4096)" ns 1 0)" "–" "–" "–"
row "display_text of a 4 KiB failure text (micro-benchmark)" "$(show "$(micro failure_display_text/4096)" ns 1 0)" "–" "–" "–"

note "the time left's accuracy over generated histories, $estimate_seeds seeds"
"$build/bench/veltrac_estimate_bench" "$estimate_seeds" >"$work/estimate"

mode=$( ((short)) && echo "short run" || echo "full run")
echo "Veltrac against the floor, Veltrac-trace against its twin, Veltrac-notify against Veltrac, $mode of $(date -u +%Y-%m-%d), $(nproc) cores"
echo
echo "| measurement | Veltrac | floor | ratio | goal |"
echo "| --- | ---: | ---: | ---: | ---: |"
printf '%s\n' "${rows[@]}"
echo
cat "$work/estimate"
