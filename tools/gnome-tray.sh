#!/usr/bin/env bash
# Runs Veltrac-notify on GNOME Shell with the AppIndicator extension, as a
# Debian 12 user who wants a tray has it: `gnome-shell --nested --wayland
# --no-x11` in a window on Xvfb, its settings in a keyfile GSettings backend
# that enables ubuntu-appindicators@ubuntu.com, private session and system
# buses (the session bus may start the shell's notification service and
# nothing else), the companion's icons staged from the build directory as
# the package installs them. The companion plays a scripted headset (the stand-in hidapi)
# and the script checks what the extension makes of the item: it stays among
# the watcher's RegisteredStatusNotifierItems (the extension drops an item
# it cannot set up), the extension reads it after each change and draws it,
# the top bar's right end looks different with no item, with no level yet,
# at 85.3 %, at 5.1 % and at 5.0 % charging, and the same at 5.1 % and at
# 5.0 %, where the item asks for attention and the extension shows its
# attention icon; the shell logs no error about the item. The pictures go
# to OUT_DIR, twice their size. Exits 77 when a tool is missing.
#
#   bash tools/gnome-tray.sh BUILD_DIR OUT_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
name=gnome-tray
# shellcheck source=desktop-session.sh
source tools/desktop-session.sh
build=$(realpath "$1")
mkdir -p "$2"
out=$(realpath "$2")

extension=ubuntu-appindicators@ubuntu.com
notifications=/usr/share/dbus-1/services/org.gnome.Shell.Notifications.service
need_tools Xvfb gnome-shell gjs "${CMAKE:-cmake}" import compare convert dbus-daemon busctl
[[ -f /usr/share/gnome-shell/extensions/$extension/metadata.json ]] ||
  skip "no gnome-shell-extension-appindicator"

session_start
install_icons "$build"
export GSETTINGS_BACKEND=keyfile
mkdir -p "$XDG_CONFIG_HOME/glib-2.0/settings"
cat >"$XDG_CONFIG_HOME/glib-2.0/settings/keyfile" <<EOF
[org/gnome/shell]
enabled-extensions=['$extension']
disable-user-extensions=false
welcome-dialog-last-shown-version='999'
EOF
# No charger notification: the one banner is the low battery's.
mkdir -p "$XDG_CONFIG_HOME/veltrac"
echo "charging = no" >"$XDG_CONFIG_HOME/veltrac/notify.conf"
[[ -f $notifications ]] && cp "$notifications" "$scratch/services/"

# The nested shell's window is 800x600, at the screen's top left corner.
start_display 800x600
start_buses
start shell.log gnome-shell --nested --wayland --no-x11
until_true host_up || fail "no StatusNotifierWatcher with a host: $(tail -20 "$scratch/shell.log")"

# The top bar's right end, right of the clock: the extension puts its icons
# there, before the system menu.
tray=320x32+480+0
picture empty || fail "the top bar did not settle"
start_companion "$build"
until_true registered || fail "the item is not among RegisteredStatusNotifierItems: $(tail -20 "$scratch/shell.log")"
picture no-level empty || fail "the extension does not draw the item"
registered || fail "the extension dropped the item: $(tail -20 "$scratch/shell.log")"

step tray-85 "read 00 00 00 0F 00 55 03" no-level                  # 85.3 %
step tray-5.1 "read 00 00 00 0F 00 33 00" tray-85                  # 5.1 %
step tray-5.0 "read 00 00 00 0F 00 32 00"                          # 5.0 %: attention
step tray-5.0-charging "read 00 00 00 10 00 01 00" tray-5.0        # charging
all_differ empty no-level tray-85 tray-5.1 tray-5.0-charging
same_picture "$scratch/tray-5.1.png" "$scratch/tray-5.0.png" ||
  fail "the tray changes when the item asks for attention at 5.0 %: the attention icon is not the level's"
[[ ! -s $scratch/companion.err ]] || fail "the companion said: $(cat "$scratch/companion.err")"
# The extension logs what it cannot read of the item (a property it asks
# for at each change), into the user's journal.
! grep -F 'org.kde.StatusNotifierItem' "$scratch/shell.log" ||
  fail "the extension logs errors about the item"

for picture in no-level tray-85 tray-5.1 tray-5.0 tray-5.0-charging; do
  convert "$scratch/$picture.png" -scale 200% -strip "$out/gnome-$picture.png"
done
echo "$name: passed, pictures in $out"
