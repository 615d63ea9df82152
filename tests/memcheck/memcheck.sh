#!/usr/bin/env bash
# Runs one program under valgrind's memcheck, against the stand-in hidapi
# (preloaded), along one way out of the program, and checks:
#  - all of stdout, all of stderr and the exit status;
#  - memcheck found no invalid access and nothing definitely or indirectly lost
#    (an enumeration list the program never frees is a definite leak: the
#    stand-in keeps no plain pointer to it);
#  - the stand-in's log: every call in order, the device closed exactly once
#    when it was opened, every enumeration list freed.
#
# Usage: memcheck.sh PROGRAM monitor|trace FAKE_HIDAPI_LIBRARY CASE
# Cases: read_failure read_failure_no_text open_failure open_failure_no_text
#        open_failure_invalid_text init_failure huge_read_failure
#        huge_open_failure stdout_full stdout_closed broken_pipe_at_start
#        broken_pipe_mid_run
set -euo pipefail

program=$1 build=$2 fake=$3 case=$4
work=$(mktemp -d)
trap '[[ -n ${MEMCHECK_KEEP:-} ]] && echo "kept $work" >&2 || rm -rf "$work"' EXIT
VALGRIND_STATUS=86  # distinct from the programs' own 0, 1 and 101

fail() {
  echo "FAIL ($case, $(basename "$program")): $*" >&2
  exit 1
}

# ---- expected texts ---------------------------------------------------------

BANNER=$'VID/PID : \n6940\n2667\n'
READING=$'Reading from device\n'
expected_out=$BANNER
expected_err=
expected_status=0
# The log up to the open, with a device list that is copied and freed.
LOG_OPEN=$'hid_init\nhid_enumerate 0000 0000\nhid_free_enumeration\nhid_open 1b1c 0a6b (null)\n'
expected_log=

# Two records: strings absent, invalid (kept as wide characters) and non-ASCII.
DEVICES='device path="/dev/hidraw0" vid=1b1c pid=0a6b serial="\u{d800}" manufacturer=null product="Headset \u{e9}" interface=3 bus=1
device path="/dev/hidraw\u{e9}" vid=1b1c pid=0a6c serial=null manufacturer="M" product=null interface=-1 bus=-2'

# The trace build's dump of the delivered bytes given in hex.
dump() {
  local byte
  for byte in "$@"; do printf '%s coucou\n' "$byte"; done
  printf '\ncheck one two one two\n'
}

# Reports along the read paths: decoded, too short, the full buffer, more than
# the buffer (cut to 64 bytes), and an empty read. Each adds its scenario step,
# its lines in this build and a read to the log.
steps=
reads=0
report() {  # HEX-BYTES MONITOR-LINES TRACE-LINES
  local hex=$1 bytes=() tokens token
  read -r -a tokens <<<"$hex"
  for token in "${tokens[@]}"; do
    if [[ $token == *'*'* ]]; then
      local i
      for ((i = 0; i < ${token#*\*}; i++)); do bytes+=("${token%%\**}"); done
    else
      bytes+=("$token")
    fi
  done
  ((${#bytes[@]} <= 64)) || bytes=("${bytes[@]:0:64}")
  steps+="read $hex"$'\n'
  reads=$((reads + 1))
  if [[ $build == trace ]]; then
    expected_out+=$(dump "${bytes[@]}")$'\n'
    expected_out+=$3
  else
    expected_out+=$2
  fi
}
reports() {
  expected_out+=$READING
  report "00 00 00 0F 00 55 03" $'Received battery change event\nBattery Percentage: 85.3%\n' \
    $'Received battery change event\nBattery Percentage: 85.3%\n'
  report "01 02" "" ""
  report "00 00 00 A6 00 00 00*58" $'Received mic state change event\nMicro actif: true\n' \
    $'Unsupported event\n'
  report "00 00 00 10 00 01 00 FF*64" $'Received charging state change event\nCharging: true\n' \
    $'Received charging state change event\nCharging: true\n'
  report "" "" ""
}
read_log() {  # the log of the reports and the failed read after the open
  local i
  for ((i = 0; i <= reads; i++)); do expected_log+=$'hid_read 64\n'; done
  expected_log+=$'hid_error handle\nhid_close\n'
}

# A wide text of 200 000 code units: a, a double quote, é, a combining acute
# accent and a bell, 40 000 times. Written in the stand-in's scenario escapes,
# this is also its quoted form.
repeat() {  # TEXT COUNT: TEXT repeated COUNT times
  local text=$1 count=$2 result=
  while ((count > 0)); do
    ((count & 1)) && result+=$text
    text+=$text
    count=$((count >> 1))
  done
  printf '%s' "$result"
}
HUGE_ESCAPED=$(repeat 'a\"é\u{301}\u{7}' 40000)
HUGE_RAW=$(repeat $'a"\xc3\xa9\xcc\x81\a' 40000)

# ---- the cases --------------------------------------------------------------

stdout_to=capture
case $case in
  read_failure)
    reports
    scenario="$DEVICES"$'\n'"$steps"'read fail "Input/output error"'
    expected_out+=$'Error reading from device: hidapi error: Input/output error\n'
    expected_log=$LOG_OPEN; read_log ;;
  read_failure_no_text)
    expected_out+=$READING
    scenario="$DEVICES"$'\nread fail null'
    expected_out+=$'Error reading from device: hidapi error: (could not get error message)\n'
    expected_log=$LOG_OPEN; read_log ;;
  huge_read_failure)
    expected_out+=$READING
    scenario="$DEVICES"$'\nread fail "'"$HUGE_ESCAPED"'"'
    expected_out+="Error reading from device: hidapi error: $HUGE_RAW"$'\n'
    expected_log=$LOG_OPEN; read_log ;;
  open_failure)
    scenario="$DEVICES"$'\nopen fail "No HID devices with requested VID/PID found in the system."'
    expected_err=$'Error: HidApiError { message: "No HID devices with requested VID/PID found in the system." }\n'
    expected_status=1
    expected_log=$LOG_OPEN$'hid_error null\n' ;;
  open_failure_no_text | open_failure_invalid_text)
    [[ $case == open_failure_no_text ]] && text=null || text='"Failed \u{110000}"'
    scenario="$DEVICES"$'\nopen fail '"$text"
    expected_err=$'Error: HidApiErrorEmpty\n'
    expected_status=1
    expected_log=$LOG_OPEN$'hid_error null\n' ;;
  huge_open_failure)
    scenario="$DEVICES"$'\nopen fail "'"$HUGE_ESCAPED"'"'
    expected_err="Error: HidApiError { message: \"$HUGE_ESCAPED\" }"$'\n'
    expected_status=1
    expected_log=$LOG_OPEN$'hid_error null\n' ;;
  init_failure)
    scenario="init -1"$'\n'"$DEVICES"
    expected_err=$'Error: InitializationError\n'
    expected_status=1
    expected_log=$'hid_init\n' ;;
  stdout_full)
    stdout_to=full
    scenario=$DEVICES
    expected_out=
    expected_err=$'failed printing to stdout: No space left on device\n'
    expected_status=101 ;;
  stdout_closed)
    stdout_to=closed
    reports
    scenario="$DEVICES"$'\n'"$steps"'read fail "Input/output error"'
    expected_out=
    expected_log=$LOG_OPEN; read_log ;;
  broken_pipe_at_start)
    stdout_to=broken_pipe
    scenario=$DEVICES
    expected_out=
    expected_err=$'failed printing to stdout: Broken pipe\n'
    expected_status=101 ;;
  broken_pipe_mid_run)
    # The reader takes the banner and the first line, then leaves. Far more
    # than a pipe holds follows, so a write fails once it has gone.
    stdout_to=reader_leaves
    scenario="$DEVICES"$'\nrepeat 20000 read 00 00 00 0F 00 55 03'
    expected_out+=$READING
    expected_err=$'failed printing to stdout: Broken pipe\n'
    expected_status=101 ;;
  *) fail "unknown case" ;;
esac

# ---- the run ----------------------------------------------------------------

printf '%s\n' "$scenario" >"$work/scenario"
run() {
  LD_PRELOAD=$fake FAKE_HIDAPI_SCENARIO=$work/scenario FAKE_HIDAPI_LOG=$work/log \
    valgrind --tool=memcheck --log-file="$work/valgrind" --error-exitcode=$VALGRIND_STATUS \
    --leak-check=full --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
    "$program" </dev/null 2>"$work/err"
}
set +e
case $stdout_to in
  capture) run >"$work/out"; status=$? ;;
  full) run >/dev/full; status=$? ;;
  closed) run >&-; status=$? ;;
  broken_pipe)
    # A pipe whose only reader is gone before the program starts.
    mkfifo "$work/pipe"
    exec {reader}<>"$work/pipe" {writer}>"$work/pipe"
    exec {reader}<&-
    run >&"$writer"; status=$?
    exec {writer}>&- ;;
  reader_leaves)
    run | head -n 4 >"$work/out"
    status=${PIPESTATUS[0]} ;;
esac
set -e
[[ -e $work/out ]] || : >"$work/out"
[[ -e $work/log ]] || : >"$work/log"

# ---- the checks -------------------------------------------------------------

if ((status == VALGRIND_STATUS)) || ! grep -q 'ERROR SUMMARY: 0 errors' "$work/valgrind"; then
  cat "$work/valgrind" >&2
  fail "memcheck reported errors"
fi

compare() {  # WHAT EXPECTED-TEXT FILE
  if ! cmp -s <(printf '%s' "$2") "$3"; then
    echo "--- expected $1 (first 2000 bytes)" >&2
    printf '%s' "$2" | head -c 2000 | cat -A >&2
    echo "--- actual $1 (first 2000 bytes)" >&2
    head -c 2000 "$3" | cat -A >&2
    fail "$1 differs"
  fi
}
((status == expected_status)) || { cat "$work/err" >&2; fail "exit status $status, expected $expected_status"; }
compare stdout "$expected_out" "$work/out"
compare stderr "$expected_err" "$work/err"

count() { grep -c -x -F -e "$1" "$work/log" || true; }
if [[ $case == broken_pipe_mid_run ]]; then
  # How many reads happen before the write fails depends on the pipe's size.
  [[ $(head -n 4 "$work/log") == "${LOG_OPEN%$'\n'}" ]] || fail "the log does not start with the open"
  [[ $(tail -n 1 "$work/log") == hid_close ]] || fail "the device is not closed last"
  grep -v -x -e 'hid_read 64' "$work/log" | sed 1,4d | grep -q -v -x hid_close && fail "unexpected calls in the log"
else
  compare "stand-in log" "$expected_log" "$work/log"
fi
opened=$(count 'hid_open 1b1c 0a6b (null)')
if ((opened > 0)) && [[ $scenario != *'open fail'* ]]; then
  (($(count hid_close) == 1)) || fail "the device is not closed exactly once"
else
  (($(count hid_close) == 0)) || fail "a device that was never opened is closed"
fi
(($(count 'hid_enumerate 0000 0000') == $(count hid_free_enumeration))) || fail "an enumeration list is not freed"
echo "ok ($case, $(basename "$program"))"
