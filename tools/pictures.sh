#!/usr/bin/env bash
# Runs Veltrac-notify on a real desktop panel and makes the README's
# pictures, once with each icon theme: Adwaita on the panel's own light
# background and Breeze on a dark one. Each run has its Xvfb, private buses,
# XFCE's panel with only its status tray plugin (its xfconf channel written
# before the bus starts, so that the xfconfd the bus starts reads it; the
# icon theme from GTK's settings file) and xfce4-notifyd as the
# notification service; the companion's icons come from a staged install,
# where the panel looks for icons first. The companion plays a scripted
# headset (the stand-in hidapi) through 85.3 %, 85.3 % charging, 45.0 %
# charging, 4.0 % charging, 4.0 % off the charger (the item asks for
# attention) and 100.0 % charging (full), and the script checks what a
# panel does: the item is among the watcher's RegisteredStatusNotifierItems,
# the panel reads the item's properties after each NewIcon, and the tray
# looks different at each step. The pictures go to OUT_DIR:
# tray-THEME-STEP.png (THEME adwaita or breeze, STEP 85, 85-charging,
# 45-charging, 4-charging, 4 and charged) and notification-low.png. Exits
# 77 when a tool is missing.
#
#   bash tools/pictures.sh BUILD_DIR OUT_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
name=pictures
# shellcheck source=desktop-session.sh
source tools/desktop-session.sh
build=$(realpath "$1")
mkdir -p "$2"
out=$(realpath "$2")

notifyd=
for candidate in /usr/lib/*/xfce4/notifyd/xfce4-notifyd; do [[ -x $candidate ]] && notifyd=$candidate; done
xfconf_service=/usr/share/dbus-1/services/org.xfce.Xfconf.service
need_tools Xvfb xfce4-panel import compare convert dbus-daemon busctl
[[ -x $notifyd && -f $xfconf_service ]] || skip "no xfce4-notifyd or xfconf"
for theme in Adwaita breeze; do
  [[ -f /usr/share/icons/$theme/index.theme ]] || skip "no $theme icons"
done

# run_panel THEME BACKGROUND: a session with the icon theme THEME and the
# panel's background light (its GTK theme's) or dark, whose pictures go to
# OUT_DIR. Run in a subshell: its processes and scratch directory end with it.
run_panel() {
  local theme=$1 background=$2
  session_start
  install_icons "$build"
  export GSETTINGS_BACKEND=memory
  mkdir -p "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml" "$XDG_CONFIG_HOME/gtk-3.0"
  printf '[Settings]\ngtk-icon-theme-name=%s\n' "$theme" >"$XDG_CONFIG_HOME/gtk-3.0/settings.ini"
  local colour=
  if [[ $background == dark ]]; then
    colour='<property name="background-style" type="uint" value="1"/>
      <property name="background-rgba" type="array"><value type="double" value="0.14"/><value type="double" value="0.15"/><value type="double" value="0.16"/><value type="double" value="1"/></property>'
  fi
  cat >"$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      $colour
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
XML
  # The session bus starts xfconfd from its service file alone.
  cp "$xfconf_service" "$scratch/services/"
  start_display 640x200
  start_buses
  start panel.log xfce4-panel --disable-wm-check
  start notifyd.log "$notifyd"
  # The watcher comes up a few seconds after the panel.
  until_true on_bus org.kde.StatusNotifierWatcher || fail "no StatusNotifierWatcher: $(cat "$scratch/panel.log")"
  until_true on_bus org.freedesktop.Notifications || fail "no notification service: $(cat "$scratch/notifyd.log")"

  # The companion does not notify the charger, so that the one notification
  # shown is the low battery's.
  mkdir -p "$XDG_CONFIG_HOME/veltrac"
  echo "charging = no" >"$XDG_CONFIG_HOME/veltrac/notify.conf"
  start_companion "$build"
  until_true registered || fail "$theme: the item is not among RegisteredStatusNotifierItems"

  tray=32x32+0+0
  step 85 "read 00 00 00 0F 00 55 03"                     # 85.3 %
  step 85-charging "read 00 00 00 10 00 01 00" 85         # charging
  step 45-charging "read 00 00 00 0F 00 C2 01" 85-charging # 45.0 %
  step 4-charging "read 00 00 00 0F 00 28 00" 45-charging # 4.0 %
  step 4 "read 00 00 00 10 00 00 00" 4-charging           # off the charger: attention
  # The next level gives the low battery notification, which no level gives
  # while the headset charges; the charger again closes it.
  send_report "read 00 00 00 0F 00 28 00"
  until_true grep -qF '"member":"Notify"' "$scratch/monitor" || fail "$theme: no notification at 4.0 %"
  sleep 1 # the notification fades in
  import -window root "$scratch/screen.png"
  step again-charging "read 00 00 00 10 00 01 00" 4       # on it again
  step charged "read 00 00 00 0F 00 E8 03" again-charging # 100.0 %, charging
  all_differ 85 85-charging 45-charging 4-charging 4 charged
  [[ ! -s $scratch/companion.err ]] || fail "$theme: the companion said: $(cat "$scratch/companion.err")"

  for picture in 85 85-charging 45-charging 4-charging 4 charged; do
    convert "$scratch/$picture.png" -scale 200% -strip "$out/tray-${theme,,}-$picture.png"
  done
  if [[ $theme == Adwaita ]]; then
    # The notification in the screen's top right corner.
    convert "$scratch/screen.png" -crop 320x168+320+32 +repage -trim +repage -strip \
      "$out/notification-low.png"
  fi
}

(run_panel Adwaita light)
(run_panel breeze dark)
echo "pictures: passed, pictures in $out"
