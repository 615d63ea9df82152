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
build=$(realpath "$1")
mkdir -p "$2"
out=$(realpath "$2")

notifyd=
for candidate in /usr/lib/*/xfce4/notifyd/xfce4-notifyd; do [[ -x $candidate ]] && notifyd=$candidate; done
xfconf_service=/usr/share/dbus-1/services/org.xfce.Xfconf.service
for tool in Xvfb xfce4-panel import compare convert dbus-daemon busctl; do
  command -v "$tool" >/dev/null || { echo "pictures: skipped, no $tool" >&2; exit 77; }
done
[[ -x $notifyd && -f $xfconf_service ]] || { echo "pictures: skipped, no xfce4-notifyd or xfconf" >&2; exit 77; }
[[ -f /usr/share/icons/Adwaita/index.theme ]] || { echo "pictures: skipped, no Adwaita icons" >&2; exit 77; }

scratch=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "pictures: $*" >&2; exit 1; }
# Waits up to 30 s for the command to succeed.
until_true() {
  local i
  for ((i = 0; i < 300; i++)); do "$@" && return 0; sleep 0.1; done
  return 1
}

# The desktop's settings and runtime directories, before anything starts.
export XDG_CONFIG_HOME=$scratch/config XDG_RUNTIME_DIR=$scratch/run XDG_CACHE_HOME=$scratch/cache
export XDG_DATA_HOME=$scratch/data XDG_STATE_HOME=$scratch/state NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
unset SESSION_MANAGER
mkdir -p "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml" "$XDG_RUNTIME_DIR" "$scratch/services"
chmod 700 "$XDG_RUNTIME_DIR"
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
# The companion does not notify the charger, so that the one notification
# shown is the low battery's.
mkdir -p "$XDG_CONFIG_HOME/veltrac"
echo "charging = no" >"$XDG_CONFIG_HOME/veltrac/notify.conf"

# The display, picked by Xvfb among the free ones.
Xvfb -displayfd 3 -screen 0 640x200x24 -nolisten tcp 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
pids+=($!)
until_true test -s "$scratch/display" || fail "Xvfb did not start: $(cat "$scratch/xvfb.log")"
DISPLAY=:$(head -1 "$scratch/display")
export DISPLAY

# The session bus, which starts xfconfd from its service file alone.
cp "$xfconf_service" "$scratch/services/"
cat >"$scratch/bus.conf" <<XML
<busconfig><type>session</type><listen>unix:dir=$XDG_RUNTIME_DIR</listen><auth>EXTERNAL</auth>
<servicedir>$scratch/services</servicedir>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
XML
dbus-daemon --config-file="$scratch/bus.conf" --nofork --print-address=1 >"$scratch/address" 2>"$scratch/bus.log" &
pids+=($!)
until_true test -s "$scratch/address" || fail "no session bus: $(cat "$scratch/bus.log")"
DBUS_SESSION_BUS_ADDRESS=$(head -1 "$scratch/address")
export DBUS_SESSION_BUS_ADDRESS

# Every message on the bus, to see the panel read the item.
busctl --user monitor --json=short >"$scratch/monitor" 2>/dev/null &
pids+=($!)

xfce4-panel --disable-wm-check >"$scratch/panel.log" 2>&1 &
pids+=($!)
"$notifyd" >"$scratch/notifyd.log" 2>&1 &
pids+=($!)
# The watcher comes up a few seconds after the panel.
until_true busctl --user status org.kde.StatusNotifierWatcher >/dev/null 2>&1 ||
  fail "no StatusNotifierWatcher: $(cat "$scratch/panel.log")"
until_true busctl --user status org.freedesktop.Notifications >/dev/null 2>&1 ||
  fail "no notification service: $(cat "$scratch/notifyd.log")"

mkfifo "$scratch/reports"
echo "fifo $scratch/reports" >"$scratch/scenario"
FAKE_HIDAPI_SCENARIO=$scratch/scenario LD_PRELOAD=$build/tests/fake_hidapi/libfake_hidapi.so \
  "$build/Veltrac-notify" >"$scratch/companion.out" 2>"$scratch/companion.err" &
pids+=($!)
exec 4<>"$scratch/reports"

registered() {
  busctl --user get-property org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
    org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems | grep -q StatusNotifierItem
}
until_true registered || fail "the item is not among RegisteredStatusNotifierItems"

# The monitor's messages about the item: I for a NewIcon, G for a read of
# its properties; after each NewIcon the panel must read them again.
reads() {
  grep -F '"path":"/StatusNotifierItem"' "$scratch/monitor" |
    sed -n 's/.*"member":"NewIcon".*/I/p; s/.*"member":"\(Get\|GetAll\)".*/G/p' | tr -d '\n'
}
icons=0
# The panel has read the item after the last of the NewIcons so far.
read_again() { [[ $(reads | tr -cd I | wc -c) -ge $icons && $(reads) =~ G$ ]]; }
report() {
  echo "$1" >&4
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

[[ $(reads) =~ ^G+(IG+){3}$ ]] || fail "reads of the item: $(reads)"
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
