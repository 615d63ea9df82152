# shellcheck shell=bash
# The pieces shared by the scripts that run the companion on a real desktop
# under Xvfb (tools/pictures.sh, tools/gnome-tray.sh, tools/plasma-tray.sh):
# a scratch directory and the processes started, ended in reverse order at
# exit; the desktop's own XDG directories; the companion's icons; the
# display; private session and system buses, never the machine's; `busctl
# monitor` of the session bus; the companion playing a scripted headset
# (the stand-in hidapi) whose reports come one by one from a FIFO; and the
# tray's pictures after each report. Sourced after `set -euo pipefail` with
# `name` set to the script's name, which its messages begin with, and
# `tray` to the region of the screen that `picture` takes.

skip() {
  # shellcheck disable=SC2154 # set by the script that sources this one
  echo "$name: skipped, $*" >&2
  exit 77
}
fail() {
  echo "$name: $*" >&2
  exit 1
}
need_tools() {
  local tool
  for tool; do command -v "$tool" >/dev/null || skip "no $tool"; done
}
# Waits up to 30 s for the command to succeed.
until_true() {
  local i
  for ((i = 0; i < 300; i++)); do "$@" && return 0; sleep 0.1; done
  return 1
}

# The scratch directory, the cleanup at exit and the desktop's settings and
# runtime directories, before anything starts.
session_start() {
  scratch=$(mktemp -d)
  pids=()
  trap session_end EXIT
  export XDG_CONFIG_HOME=$scratch/config XDG_RUNTIME_DIR=$scratch/run XDG_CACHE_HOME=$scratch/cache
  export XDG_DATA_HOME=$scratch/data XDG_STATE_HOME=$scratch/state NO_AT_BRIDGE=1
  unset SESSION_MANAGER WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$scratch/services"
  chmod 700 "$XDG_RUNTIME_DIR"
}
session_end() {
  local i pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
# Runs a command in the background, its output in the scratch file LOG;
# it is ended at exit.
start() {
  local log=$1
  shift
  "$@" >"$scratch/$log" 2>&1 &
  pids+=($!)
}

# The companion's icons from the build directory BUILD, installed as the
# package installs them, into the scratch directory, which comes first in
# the hosts' XDG_DATA_DIRS; before the hosts start. CMAKE names cmake.
install_icons() {
  DESTDIR=$scratch/stage "${CMAKE:-cmake}" --install "$1" --prefix /usr --component icons >/dev/null ||
    fail "the icons could not be installed"
  export XDG_DATA_DIRS=$scratch/stage/usr/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}
}

# The display WIDTHxHEIGHT, picked by Xvfb among the free ones.
start_display() {
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
  pids+=($!)
  until_true test -s "$scratch/display" || fail "Xvfb did not start: $(cat "$scratch/xvfb.log")"
  DISPLAY=:$(head -1 "$scratch/display")
  export DISPLAY
}

# A bus of the type given (session or system), allowing everything, whose
# only service files are those copied into the scratch directory's
# services/ (the session bus) or none (the system bus).
start_bus() {
  local type=$1 services=
  [[ $type == session ]] && services="<servicedir>$scratch/services</servicedir>"
  mkdir -p "$XDG_RUNTIME_DIR/$type"
  cat >"$scratch/$type.conf" <<XML
<busconfig><type>$type</type><listen>unix:dir=$XDG_RUNTIME_DIR/$type</listen><auth>EXTERNAL</auth>
$services
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
XML
  dbus-daemon --config-file="$scratch/$type.conf" --nofork --print-address=1 \
    >"$scratch/$type.address" 2>"$scratch/$type.log" &
  pids+=($!)
  until_true test -s "$scratch/$type.address" || fail "no $type bus: $(cat "$scratch/$type.log")"
  if [[ $type == session ]]; then
    DBUS_SESSION_BUS_ADDRESS=$(head -1 "$scratch/$type.address")
    export DBUS_SESSION_BUS_ADDRESS
  else
    DBUS_SYSTEM_BUS_ADDRESS=$(head -1 "$scratch/$type.address")
    export DBUS_SYSTEM_BUS_ADDRESS
  fi
}
# Both buses, and every message on the session bus in $scratch/monitor, to
# see a host read the item.
start_buses() {
  start_bus system
  start_bus session
  busctl --user monitor --json=short >"$scratch/monitor" 2>/dev/null &
  pids+=($!)
}
on_bus() { busctl --user status "$1" >/dev/null 2>&1; }

# Veltrac-notify of the build directory over the built Veltrac and the
# stand-in hidapi, whose reports come from `send_report`.
start_companion() {
  local build=$1
  mkfifo "$scratch/reports"
  echo "fifo $scratch/reports" >"$scratch/scenario"
  FAKE_HIDAPI_SCENARIO=$scratch/scenario LD_PRELOAD=$build/tests/fake_hidapi/libfake_hidapi.so \
    "$build/Veltrac-notify" >"$scratch/companion.out" 2>"$scratch/companion.err" &
  pids+=($!)
  exec 4<>"$scratch/reports"
}
# Hands the headset's next report (a read step of the stand-in) to Veltrac.
send_report() { echo "$1" >&4; }

# A watcher has a StatusNotifierHost registered: the tray is up.
host_up() {
  busctl --user get-property org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
    org.kde.StatusNotifierWatcher IsStatusNotifierHostRegistered 2>/dev/null | grep -qx 'b true'
}
# The item is among the watcher's RegisteredStatusNotifierItems.
registered() {
  busctl --user get-property org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
    org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems 2>/dev/null | grep -q StatusNotifierItem
}

# The monitor's messages about the item: I for a NewIcon, S for a NewStatus,
# G for a read of its properties.
reads() {
  grep -F '"path":"/StatusNotifierItem"' "$scratch/monitor" |
    sed -n 's/.*"member":"NewIcon".*/I/p; s/.*"member":"NewStatus".*/S/p; s/.*"member":"\(Get\|GetAll\)".*/G/p' |
    tr -d '\n'
}

# Since the monitor saw N signals of the item's, it has seen more, and the
# host has read the item after the last NewIcon: a NewStatus carries the
# status, which a host need not read again.
read_since() {
  local seen
  seen=$(reads | sed 's/G//g')
  ((${#seen} > $1)) && [[ ! $(reads) =~ I[S]*$ ]]
}
same_picture() { compare -metric AE "$1" "$2" null: >/dev/null 2>&1; }
# The picture of the region $tray (WxH+X+Y) of the screen in
# $scratch/NAME.png, once two taken half a second apart agree and, with a
# second name, it differs from that picture: a host draws a little after it
# reads. Gives up after 30 s, the last one taken in NAME.png.
picture() {
  local file=$scratch/$1.png unlike=${2:-} i
  rm -f "$file"
  for ((i = 0; i < 60; i++)); do
    sleep 0.5
    # shellcheck disable=SC2154 # set by the script that sources this one
    import -window root -crop "$tray" +repage "$file.next.png"
    if [[ -f $file ]] && same_picture "$file" "$file.next.png" &&
      { [[ -z $unlike ]] || ! same_picture "$file" "$scratch/$unlike.png"; }; then
      rm "$file.next.png"
      return 0
    fi
    mv "$file.next.png" "$file"
  done
  return 1
}
# Hands the report to Veltrac and takes the tray's picture NAME once the
# host has had the item's signals, read it again and drawn it, differing
# from the picture UNLIKE when one is named; the item must still be
# registered.
step() {
  local picture_name=$1 line=$2 unlike=${3:-} signals
  signals=$(reads | sed 's/G//g')
  send_report "$line"
  until_true read_since "${#signals}" || fail "the host did not read the item after \"$line\": $(reads)"
  picture "$picture_name" "$unlike" ||
    fail "the tray did not settle${unlike:+ on a picture unlike that of $unlike} after \"$line\""
  registered || fail "the item is no longer among RegisteredStatusNotifierItems after \"$line\""
}
# Each of the pictures named differs from every other.
all_differ() {
  local i j pictures=("$@")
  for ((i = 0; i < ${#pictures[@]}; i++)); do
    for ((j = i + 1; j < ${#pictures[@]}; j++)); do
      ! same_picture "$scratch/${pictures[i]}.png" "$scratch/${pictures[j]}.png" ||
        fail "the tray looks the same in ${pictures[i]} and ${pictures[j]}"
    done
  done
}
