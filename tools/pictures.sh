#!/usr/bin/env bash
# Runs Veltrac-notify on a real desktop panel and makes the README's
# pictures: Xvfb, a private session bus, XFCE's panel with only its status
# tray plugin (its xfconf channel written before the bus starts, so that the
# xfconfd the bus starts reads it) and xfce4-notifyd as the notification
# service. The companion plays a scripted headset (the stand-in hidapi) at
# 85.3 %, 85.3 % charging and 4.0 % charging, and the script checks what a
# panel does: the item is among the watcher's RegisteredStatusNotifierItems,
# the panel reads the item's properties after each NewIcon, and the tray
# looks different at 85.3 % and at 4.0 % charging. The pictures go to
# OUT_DIR: tray-85.png, tray-85-charging.png, tray-4-charging.png and
# notification-low.png. Exits 77 when a tool is missing.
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
[[ -f /usr/share/icons/Adwaita/index.theme ]] || skip "no Adwaita icons"

session_start
export GSETTINGS_BACKEND=memory
mkdir -p "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml"
cat >"$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml" <<'XML'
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
until_true registered || fail "the item is not among RegisteredStatusNotifierItems"

# After each NewIcon the panel must read the item again.
icons=0
# The panel has read the item after the last of the NewIcons so far.
read_again() { [[ $(reads | tr -cd I | wc -c) -ge $icons && $(reads) =~ G$ ]]; }
report() {
  send_report "$1"
  icons=$((icons + 1))
  until_true read_again || fail "the panel did not read the item after NewIcon $icons: $(reads)"
  sleep 1  # the panel draws the icon it has read
}
tray() { import -window root -crop 32x32+0+0 +repage "$scratch/$1"; }

report "read 00 00 00 0F 00 55 03"  # 85.3 %
tray tray-85.png
report "read 00 00 00 10 00 01 00"  # charging
tray tray-85-charging.png
report "read 00 00 00 0F 00 28 00"  # 4.0 %, charging: a low battery notification too
tray tray-4-charging.png
sleep 1  # the notification fades in
import -window root "$scratch/screen.png"

[[ $(reads | tr -d S) =~ ^G+(IG+){3}$ ]] || fail "reads of the item: $(reads)"
difference=$(compare -metric AE "$scratch/tray-85.png" "$scratch/tray-4-charging.png" null: 2>&1 || true)
[[ $difference != 0 ]] || fail "the tray looks the same at 85.3 % and at 4.0 % charging"
[[ ! -s $scratch/companion.err ]] || fail "the companion said: $(cat "$scratch/companion.err")"

for picture in tray-85 tray-85-charging tray-4-charging; do
  convert "$scratch/$picture.png" -scale 200% -strip "$out/$picture.png"
done
# The notification in the screen's top right corner.
convert "$scratch/screen.png" -crop 320x168+320+32 +repage -trim +repage -strip \
  "$out/notification-low.png"
echo "pictures: passed, pictures in $out"
