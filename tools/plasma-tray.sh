#!/usr/bin/env bash
# Runs Veltrac-notify on KDE Plasma 5: `plasmashell` on Xvfb with Breeze
# icons (it is the notification service too), `kded5` as the
# StatusNotifierWatcher and the activity manager the shell needs, on
# private session and system buses that start no service, and the
# companion's icons staged from the build directory as the package installs
# them. Its panel is left with the system tray alone (through plasmashell's
# own scripting interface), so that nothing else in it changes. The
# companion plays a scripted headset (the stand-in hidapi) and the script
# checks what the system tray makes of the item: it is among the watcher's
# RegisteredStatusNotifierItems, the tray reads it after each new icon and
# draws it, and the panel looks different with no item, with no level yet,
# at 85.3 %, at 45.0 %, at 5.1 % and at 5.0 % charging, and the same at
# 5.1 % and at 5.0 %, where the item asks for attention. The pictures go to
# OUT_DIR, twice their size. Exits 77 when a tool is missing.
#
#   bash tools/plasma-tray.sh BUILD_DIR OUT_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
name=plasma-tray
# shellcheck source=desktop-session.sh
source tools/desktop-session.sh
build=$(realpath "$1")
mkdir -p "$2"
out=$(realpath "$2")

activities=
for candidate in /usr/lib/*/libexec/kactivitymanagerd; do [[ -x $candidate ]] && activities=$candidate; done
need_tools Xvfb plasmashell kded5 "${CMAKE:-cmake}" import compare convert dbus-daemon busctl
[[ -n $activities ]] || skip "no kactivitymanagerd"
[[ -f /usr/share/icons/breeze/index.theme ]] || skip "no Breeze icons"

session_start
install_icons "$build"
printf '[Icons]\nTheme=breeze\n' >"$XDG_CONFIG_HOME/kdeglobals"
# No charger notification: the one banner is the low battery's.
mkdir -p "$XDG_CONFIG_HOME/veltrac"
echo "charging = no" >"$XDG_CONFIG_HOME/veltrac/notify.conf"

start_display 800x600
start_buses
start activities.log "$activities"
start kded.log kded5
until_true on_bus org.kde.kded5 || fail "no kded5: $(tail -20 "$scratch/kded.log")"
# The watcher is a module of kded5's, loaded in a Plasma session once the
# session manager has started; here it is loaded by name.
busctl --user call org.kde.kded5 /kded org.kde.kded5 loadModule s statusnotifierwatcher >/dev/null
until_true on_bus org.kde.StatusNotifierWatcher || fail "no StatusNotifierWatcher: $(tail -20 "$scratch/kded.log")"
start plasma.log plasmashell --no-respawn

# Every widget of the panels but the system tray removed; true once the
# shell has its panel and the tray is all that is left in it.
tray_alone() {
  busctl --user call org.kde.plasmashell /PlasmaShell org.kde.PlasmaShell evaluateScript s '
    var left = [];
    panels().forEach(function (panel) {
      panel.widgets().forEach(function (widget) {
        if (widget.type == "org.kde.plasma.systemtray") left.push(widget.type); else widget.remove();
      });
    });
    print(left.join(","));' 2>/dev/null | grep -qx 's "org.kde.plasma.systemtray"'
}
until_true tray_alone || fail "no panel with a system tray: $(tail -20 "$scratch/plasma.log")"
until_true host_up || fail "the shell registered no StatusNotifierHost: $(tail -20 "$scratch/plasma.log")"

# The panel along the screen's bottom edge.
tray=800x40+0+558
picture empty || fail "the panel did not settle"
start_companion "$build"
until_true registered || fail "the item is not among RegisteredStatusNotifierItems"
picture no-level empty || fail "the system tray does not draw the item"

step tray-85 "read 00 00 00 0F 00 55 03" no-level                  # 85.3 %
step tray-45 "read 00 00 00 0F 00 C2 01" tray-85                   # 45.0 %
step tray-5.1 "read 00 00 00 0F 00 33 00" tray-45                  # 5.1 %
step tray-5.0 "read 00 00 00 0F 00 32 00"                          # 5.0 %: attention
step tray-5.0-charging "read 00 00 00 10 00 01 00" tray-5.0        # charging
all_differ empty no-level tray-85 tray-45 tray-5.1 tray-5.0-charging
same_picture "$scratch/tray-5.1.png" "$scratch/tray-5.0.png" ||
  fail "the tray changes when the item asks for attention at 5.0 %"
[[ ! -s $scratch/companion.err ]] || fail "the companion said: $(cat "$scratch/companion.err")"

for picture in no-level tray-85 tray-45 tray-5.1 tray-5.0 tray-5.0-charging; do
  convert "$scratch/$picture.png" -crop 200x40+0+0 +repage -scale 200% -strip "$out/plasma-$picture.png"
done
echo "$name: passed, pictures in $out"
