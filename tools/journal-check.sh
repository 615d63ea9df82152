#!/usr/bin/env bash
# The companions' lines in a real systemd-journald, one of the check's own
# in a mount namespace (fresh /run and /var/log), each companion run under
# systemd-cat with JOURNAL_STREAM naming its stream as systemd does for a
# unit: the companions' errors reach the journal at priority 3 and their
# warnings at 4, without the prefix in the text, while Veltrac's lines keep
# the stream's priority, info, byte for byte; without JOURNAL_STREAM the
# same lines are plain text and all at info. Uses the built tree (default
# build/) and its stand-in hidapi. Needs root, a mount namespace and
# systemd's journald; skipped (status 77) without them.
#
#   bash tools/journal-check.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -- "${1:-build}")
skip() { echo "journal-check: skipped, $*" >&2; exit 77; }
((EUID == 0)) || skip "it needs root for a journald of its own"
journald=/lib/systemd/systemd-journald
[[ -x $journald ]] || skip "no $journald (Debian package systemd)"
for tool in systemd-cat journalctl unshare; do
  command -v "$tool" >/dev/null || skip "no $tool"
done
unshare --mount true 2>/dev/null || skip "no mount namespace"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/config/veltrac"
echo "charging = off" >"$scratch/config/veltrac/notify.conf"
echo 'open fail "gone"' >"$scratch/refused.scenario"
export FAKE_HIDAPI_SCENARIO=$scratch/refused.scenario
export LD_PRELOAD=$build/tests/fake_hidapi/libfake_hidapi.so
export XDG_RUNTIME_DIR=$scratch/none XDG_CONFIG_HOME=$scratch/config XDG_CONFIG_DIRS=$scratch/none
unset DBUS_SESSION_BUS_ADDRESS JOURNAL_STREAM

# shellcheck disable=SC2016 # the inner shell's own variables
actual=$(unshare --mount --propagation private bash -c '
  set -euo pipefail
  build=$1 journald=$2
  mount -t tmpfs tmpfs /run
  mount -t tmpfs tmpfs /var/log
  mkdir -p /run/systemd/journal
  "$journald" </dev/null >/dev/null 2>&1 &
  trap "kill $! 2>/dev/null || true" EXIT
  for _ in $(seq 100); do [[ -S /run/systemd/journal/stdout ]] && break; sleep 0.1; done
  # Each program of a unit: JOURNAL_STREAM is the device and inode of its stream.
  as_unit() {
    systemd-cat -t "$1" bash -c "export JOURNAL_STREAM=\$(stat -L -c %d:%i /proc/self/fd/2); exec \"\$@\"" \
      bash "${@:2}" || true
  }
  as_unit notify "$build/Veltrac-notify"
  as_unit notify-bogus "$build/Veltrac-notify" --bogus
  as_unit status "$build/Veltrac-status" --follow
  systemd-cat -t plain "$build/Veltrac-notify" || true
  journalctl --sync
  for tag in notify notify-bogus status plain; do
    echo "[$tag]"
    for priority in 3 4 6; do
      journalctl -q --directory=/run/log/journal -t "$tag" -p "$priority..$priority" -o cat |
        sed "s/^/$priority /"
    done
  done' bash "$build" "$journald")

conf=$scratch/config/veltrac/notify.conf
expected="[notify]
4 Veltrac-notify: $conf:1: bad value 'off' for charging (yes or no); its default is kept
4 Veltrac-notify: cannot send a desktop notification (no session bus: No such file or directory); the output goes on unchanged, and later events try again
6 VID/PID :
6 6940
6 2667
6 Error: HidApiError { message: \"gone\" }
[notify-bogus]
3 Veltrac-notify: unknown option '--bogus'; try 'Veltrac-notify --help'
[status]
3 Veltrac-status: no session bus: No such file or directory
6 Headset: not connected
[plain]
6 Veltrac-notify: $conf:1: bad value 'off' for charging (yes or no); its default is kept
6 VID/PID :
6 6940
6 2667
6 Error: HidApiError { message: \"gone\" }
6 Veltrac-notify: cannot send a desktop notification (no session bus: No such file or directory); the output goes on unchanged, and later events try again"
if [[ $actual != "$expected" ]]; then
  echo "journal-check: the journal differs (- expected, + in the journal):" >&2
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  exit 1
fi
echo "journal-check: passed"
