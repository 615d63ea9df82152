#!/usr/bin/env bash
# Veltrac-notify --follow-seat, waiting for the user's session (none is
# active), in a mount namespace of its own over a /dev of its own that holds
# the headset's link to a node: it ends at once, with its one line and
# status 0, when the link goes, when the node goes, and when a link that
# udev put in the place of the first leads to a node that goes; files that
# come and go elsewhere in /dev do not end it; nor does a node that the
# user (nobody, in the last case) may not read keep it from waiting. As
# root; skipped (77) otherwise.
#   bash tests/seat/link_test.sh VELTRAC_NOTIFY
set -euo pipefail

notify=$1
if [[ $(id -u) != 0 ]] || ! command -v unshare >/dev/null ||
  ! unshare --mount true 2>/dev/null; then
  echo "skipped: needs root and unshare --mount"
  exit 77
fi

# shellcheck disable=SC2016  # expanded in the namespace's shell
case_in_namespace='
set -euo pipefail
notify=$1 unplug=$2 user=$3
mount -t tmpfs -o mode=755 tmpfs /dev
mknod -m 666 /dev/null c 1 3
mknod -m 600 /dev/hidraw0 c 1 3
mknod -m 600 /dev/hidraw1 c 1 3
ln -s hidraw0 /dev/veltrac-headset
work=$(mktemp -d)
as_user=()
if [[ $user != root ]]; then
  chown "$user:" "$work"
  as_user=(setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups)
fi
env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$work" XDG_CONFIG_HOME="$work" \
  XDG_STATE_HOME="$work" "${as_user[@]}" "$notify" --follow-seat </dev/null >"$work/out" 2>"$work/err" &
pid=$!
waiting() { grep -q "waiting for an active session" "$work/err"; }
for _ in $(seq 500); do waiting && break; sleep 0.01; done
for i in $(seq 50); do : >"/dev/unrelated$i"; rm "/dev/unrelated$i"; done
sleep 0.2
kill -0 "$pid" || { echo "ended before the unplug: $(cat "$work/err")"; exit 1; }
eval "$unplug"
status=timeout
for _ in $(seq 200); do
  if ! kill -0 "$pid" 2>/dev/null; then
    status=0
    wait "$pid" || status=$?
    break
  fi
  sleep 0.01
done
[[ $status == timeout ]] && kill "$pid"
printf "stdout: %s\nstderr: %s\nstatus: %s\n" "$(cat "$work/out")" "$(cat "$work/err")" "$status"
rm -rf "$work"
'

expected="stdout: 
stderr: Veltrac-notify: waiting for an active session of this user on seat0
Veltrac-notify: no headset at /dev/veltrac-headset; nothing to wait for
status: 0"
failed=0
check() {  # NAME COMMANDS [USER]
  local got
  got=$(unshare --mount --propagation private bash -c "$case_in_namespace" case "$notify" "$2" "${3:-root}") || true
  if [[ $got == "$expected" ]]; then
    echo "ok: $1"
  else
    echo "FAILED: $1"
    diff <(echo "$expected") <(echo "$got") || true
    failed=1
  fi
}
check "the link removed" 'rm /dev/veltrac-headset'
check "the node removed" 'rm /dev/hidraw0'
# shellcheck disable=SC2016  # run in the namespace's shell
check "the link replaced, then the new node removed" \
  'ln -s hidraw1 /dev/link.tmp; mv -T /dev/link.tmp /dev/veltrac-headset; rm /dev/hidraw0
   sleep 0.2; kill -0 "$pid" || { echo "ended at the new link"; exit 1; }; rm /dev/hidraw1'
# A user with no access to the node (as a waiting user has none): its link
# still tells of the unplug.
check "the link removed, the node not the user's" 'rm /dev/hidraw0 /dev/veltrac-headset' nobody
exit $failed
