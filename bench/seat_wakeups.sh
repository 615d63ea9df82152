#!/usr/bin/env bash
# How often Veltrac-notify --follow-seat wakes while it waits for the user's
# session, for changes in /dev that are not the headset's: in a mount
# namespace of its own, over a /dev of its own (a tmpfs) that holds the
# headset's link to a node, the companion waits (no session is active); its
# voluntary context switches are counted over CHANGES changes in that /dev
# (a file created, a file removed, in turn), and over the same time with
# nothing changed.
#   bash bench/seat_wakeups.sh VELTRAC_NOTIFY CHANGES
# Prints "seat WAKEUPS IDLE_WAKEUPS", or "seat - -" where the namespace
# cannot be made (not root, or no unshare).
set -euo pipefail

notify=$1 changes=$2
if [[ $(id -u) != 0 ]] || ! command -v unshare >/dev/null; then
  echo "seat - -"
  exit 0
fi

# shellcheck disable=SC2016  # expanded in the namespace's shell
inner='
set -euo pipefail
notify=$1 changes=$2
mount -t tmpfs -o mode=755 tmpfs /dev
mknod -m 666 /dev/null c 1 3
mknod -m 600 /dev/hidraw-standin c 1 3
ln -s hidraw-standin /dev/veltrac-headset
work=$(mktemp -d)
env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$work" XDG_CONFIG_HOME="$work" \
  XDG_STATE_HOME="$work" "$notify" --follow-seat </dev/null >/dev/null 2>"$work/err" &
pid=$!
for _ in $(seq 500); do
  grep -q "waiting for an active session" "$work/err" && break
  sleep 0.01
done
grep -q "waiting for an active session" "$work/err" || { cat "$work/err" >&2; exit 1; }
sleep 0.2
switches() { awk "/^voluntary_ctxt_switches/ { print \$2 }" "/proc/$pid/status"; }
start=$(date +%s%N)
before=$(switches)
for ((i = 0; i < changes / 2; i++)); do
  : >"/dev/unrelated$i"
  rm "/dev/unrelated$i"
done
sleep 0.1
after=$(switches)
took=$(( ($(date +%s%N) - start) / 1000000 ))
before_idle=$(switches)
sleep "$(awk -v ms="$took" "BEGIN { print ms / 1000 }")"
after_idle=$(switches)
kill "$pid"
wait "$pid" || true
rm -rf "$work"
echo "seat $((after - before)) $((after_idle - before_idle))"
'
unshare --mount --propagation private bash -c "$inner" seat "$notify" "$changes"
