#!/usr/bin/env bash
# Runs Veltrac-notify with real notification daemons, xfce4-notifyd and dunst
# (each one this machine has), under Xvfb on private buses, and checks that
# a critical low-battery warning goes once it no longer holds: the screen,
# blank before the warning, shows it at 4.0 %, and is blank again once the
# headset charges (the charger's own notification is switched off); a
# warning after the charger is unplugged goes at the unplug. Each time the
# daemon itself says so, with NotificationClosed and reason 3, closed by a
# call. Exits 77 when neither daemon or another tool is missing.
#
#   bash tools/notification-daemons.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
name=notification-daemons
# shellcheck source=desktop-session.sh
source tools/desktop-session.sh
build=$(realpath "$1")
need_tools Xvfb import compare dbus-daemon busctl

notifyd=
for candidate in /usr/lib/*/xfce4/notifyd/xfce4-notifyd; do [[ -x $candidate ]] && notifyd=$candidate; done
xfconf_service=/usr/share/dbus-1/services/org.xfce.Xfconf.service
daemons=()
[[ -x $notifyd && -f $xfconf_service ]] && daemons+=(xfce4-notifyd)
command -v dunst >/dev/null && daemons+=(dunst)
((${#daemons[@]} > 0)) || skip "neither xfce4-notifyd (with xfconf) nor dunst"

# The screen, in full.
tray=640x240+0+0
# The bus has seen at least N calls or signals with this member.
seen() { (($(grep -cF "\"member\":\"$1\"" "$scratch/monitor" || true) >= $2)); }
# The daemon has sent at least N NotificationClosed signals with reason 3,
# closed by a call.
closed() { (($(grep -F '"member":"NotificationClosed"' "$scratch/monitor" | grep -c ',3\]' || true) >= $1)); }
# Waits until the screen is the blank one again.
blank_again() {
  import -window root "$scratch/now.png"
  same_picture "$scratch/now.png" "$scratch/blank.png"
}

run_daemon() {
  local daemon=$1
  session_start
  start_display 640x240
  if [[ $daemon == xfce4-notifyd ]]; then
    cp "$xfconf_service" "$scratch/services/"
    start_buses
    start notifyd.log "$notifyd"
  else
    start_buses
    start notifyd.log dunst
  fi
  until_true on_bus org.freedesktop.Notifications || fail "$daemon: no notification service: $(cat "$scratch/notifyd.log")"
  picture blank || fail "$daemon: the screen did not settle"

  mkdir -p "$XDG_CONFIG_HOME/veltrac"
  printf 'charging = no\ntray = no\n' >"$XDG_CONFIG_HOME/veltrac/notify.conf"
  start_companion "$build"

  send_report "read 00 00 00 0F 00 28 00" # 4.0 %: the critical warning
  until_true seen Notify 1 || fail "$daemon: no Notify call"
  picture warning blank || fail "$daemon: the warning is not on the screen"
  send_report "read 00 00 00 10 00 01 00" # charging
  until_true closed 1 || fail "$daemon: the warning was not closed when the headset charged"
  until_true blank_again || fail "$daemon: the warning stays on the screen after the charger"

  send_report "read 00 00 00 10 00 00 00" # not charging
  send_report "read 00 00 00 0F 00 90 01" # 40.0 %
  send_report "read 00 00 00 0F 00 28 00" # 4.0 %: the warning again
  until_true seen Notify 2 || fail "$daemon: no second warning"
  send_report "read fail \"Input/output error\"" # the unplug
  until_true closed 2 || fail "$daemon: the warning was not closed at the unplug"
  until_true seen Notify 3 || fail "$daemon: no notification of the unplug"
  [[ ! -s $scratch/companion.err ]] || fail "$daemon: the companion said: $(cat "$scratch/companion.err")"
  session_end
  trap - EXIT
  echo "$name: $daemon passed"
}

for daemon in "${daemons[@]}"; do run_daemon "$daemon"; done
echo "$name: passed"
