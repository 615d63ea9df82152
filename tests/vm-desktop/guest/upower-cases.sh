# shellcheck shell=bash
# The desktop VM test's cases of veltrac-upower.service, sourced by cases.sh
# once the package is installed (the project's rule, units and the
# service's user in place) and the rule is not masked; they use its helpers.
# Each case's file is that of the other cases (end) followed by
#
#   [service]   the lines of veltrac-upower.service in the system journal:
#               Veltrac's output passed through, and the service's own
#
# and its notes say what upower (`upower -d`: the virtual battery's kind,
# percentage and state, or "none"), sysfs, libinput, /proc and
# systemd-analyze showed. Debian 13's upower lists the virtual battery as a
# headset; on Debian 12 the service creates it only with the setting, and
# upower lists it as a keyboard.
# shellcheck disable=SC2154 # cases.sh sets state, out, test_dir and cursor

BATTERY_20_5=0300000F00CD00
CHARGING_OFF=03000010000000
virtual_battery=/sys/class/power_supply/hid-veltrac-headset-battery
system_unit=veltrac-upower.service
release=$(. /etc/os-release && echo "$VERSION_ID")
# Event nodes, which libinput reads.
modprobe evdev || echo "cases: modprobe evdev failed"

# upower_battery: the virtual battery as upower lists it, "KIND,
# PERCENTAGE, STATE", or "none": its kind and percentage as `upower -d`
# shows them, its state from its State property (`upower -d` shows the
# state of some kinds only, not a headset's) in upower's words.
upower_battery() {
	local listed path kind percentage
	listed=$(upower -d 2>&1 | awk '
		/^[A-Z]/ { ours = 0 }
		$1 == "Device:" { device = $2 }
		$1 == "native-path:" && $2 == "hid-veltrac-headset-battery" { ours = 1; path = device }
		ours && /^  [a-z-]+$/ { kind = $1 }
		ours && $1 == "percentage:" { percentage = $2 }
		END { if (path != "") print path, kind, percentage }')
	if [ -z "$listed" ]; then
		echo none
		return
	fi
	read -r path kind percentage <<< "$listed"
	local states=(unknown charging discharging empty fully-charged pending-charge pending-discharge)
	local state
	state=$(busctl --system get-property org.freedesktop.UPower "$path" org.freedesktop.UPower.Device State 2>&1)
	case $state in
	"u "[0-6]) state=${states[${state#u }]} ;;
	esac
	echo "$kind, $percentage, $state"
}

upower_is() {
	[ "$(upower_battery)" = "$1" ]
}

upower_battery_at() {
	[[ "$(upower_battery)" == *", $1, "* ]]
}

# upower_note WHEN: what upower lists now.
upower_note() {
	note "upower, $1: $(upower_battery)"
}

service_lines() {
	journalctl -q --cursor="$cursor" _SYSTEMD_UNIT=$system_unit _TRANSPORT=stdout -o cat
}

service_reading() {
	service_lines | grep -qx 'Reading from device'
}

service_has_lines() {
	[ "$(service_lines | wc -l)" -ge "$1" ]
}

service_is() {
	[ "$(systemctl is-active $system_unit)" = "$1" ]
}

# upower_end: the case's file, then the service's lines.
upower_end() {
	end
	{
		echo "[service]"
		service_lines
	} >> "$out/$case_name.txt"
	rm -f "$state"/upower-*
}

# The service's process: its user and its effective capabilities; the
# unit's exposure as systemd-analyze rates it.
service_notes() {
	local pid
	pid=$(systemctl show -p MainPID --value $system_unit)
	note "service: user $(stat -c %U "/proc/$pid"), $(awk '$1 == "CapEff:" { print "CapEff " $2 }' "/proc/$pid/status")"
	note "systemd-analyze security: $(systemd-analyze security $system_unit 2>&1 |
		sed -n "s/.*Overall exposure level for $system_unit: \([0-9.]* [A-Z]*\).*/\1/p")"
}

# The virtual battery's nodes: its hidraw node is neither the one the rule
# names for the headset nor the user's, and libinput lists not its input.
virtual_notes() {
	local hidraw event listing
	hidraw=$(basename "$(compgen -G "$virtual_battery/device/hidraw/hidraw*")")
	event=$(basename "$(compgen -G "$virtual_battery/device/input/input*/event*")")
	if [ "$(readlink -f /dev/veltrac-headset)" = "/dev/$hidraw" ]; then
		note "the virtual battery's hidraw node is /dev/veltrac-headset"
	fi
	if runuser -u user -- test -r "/dev/$hidraw"; then
		note "the user may read the virtual battery's hidraw node"
	else
		note "the user may not open the virtual battery's hidraw node"
	fi
	listing=$(libinput list-devices 2>&1)
	if [ -z "$event" ]; then
		note "the virtual battery has no event node"
	elif ! grep -q '^Kernel:' <<< "$listing"; then
		note "libinput lists no input: $listing"
	elif grep -q "/dev/input/$event\$" <<< "$listing"; then
		note "libinput lists the virtual battery's input"
	else
		note "libinput lists inputs, not the virtual battery's"
	fi
}

# both_reading: the user's run and the service's read the headset.
both_reading() {
	wait_for 30 "the service to start" service_is active
	wait_for 30 "the user's run to read" reading 1
	wait_for 30 "the service's run to read" service_reading
}

# unplugged: the headset gone, the user's run ended, the service stopped
# and the battery gone from upower.
unplugged() {
	unplug
	wait_for 30 "the user's run to end" runs_ended 1
	wait_for 30 "the service to stop" service_is inactive
	wait_for 30 "upower to drop the battery" upower_is none
	note "after the unplug: service $(systemctl is-active $system_unit)"
	upower_note "after the unplug"
}

# signals: upower's change signals on the system bus, until killed or 60 s
# pass; a marker signal of the case's own, sent until it comes back, shows
# that the monitor is listening.
signals=$state/upower-signals
listening() {
	busctl --system emit /io/github/veltrac/Test io.github.veltrac.Test Marker
	grep -q '"member":"Marker"' "$signals"
}

# changes: the State and Percentage of each of upower's PropertiesChanged
# signals that carries either, a line each: "PATH: State NAME Percentage N".
changes() {
	awk '/"member":"PropertiesChanged"/ {
		split("unknown charging discharging empty fully-charged pending-charge pending-discharge", states)
		change = ""
		if (match($0, /"State":[{]"type":"u","data":[0-9]+[}]/)) {
			state = substr($0, RSTART, RLENGTH)
			gsub(/[^0-9]/, "", state)
			change = change " State " ((state + 1) in states ? states[state + 1] : state)
		}
		if (match($0, /"Percentage":[{]"type":"d","data":[^}]+[}]/)) {
			percentage = substr($0, RSTART, RLENGTH)
			sub(/.*"data":/, "", percentage)
			sub(/[}]$/, "", percentage)
			change = change sprintf(" Percentage %g", percentage)
		}
		if (change != "") {
			path = $0
			sub(/.*"path":"/, "", path)
			sub(/".*/, "", path)
			print path ":" change
		}
	}' "$signals"
}

changed_to_21() {
	changes | grep -q ' Percentage 21$'
}

if [ "$release" = 13 ]; then
	# The headset plugged in: the service starts and creates the battery at
	# the first charging line, whose capacity (no level yet) reads at once;
	# upower follows each report and signals the change; the unplug ends it.
	begin upower-plug
	start_session
	headset "exists=$state/upower-go" "send=$CHARGING_OFF" "exists=$state/upower-1" "send=$BATTERY" \
		"exists=$state/upower-2" "send=$CHARGING" "exists=$state/upower-3" "send=$BATTERY_20_5" \
		"exists=$state/unplug" destroy
	both_reading
	touch "$state/upower-go"
	wait_for 30 "the virtual battery" test -e "$virtual_battery/capacity"
	note "capacity before a level: $(timeout 3 cat "$virtual_battery/capacity" 2>&1; echo "exit $?")"
	virtual_notes
	touch "$state/upower-1"
	wait_for 30 "upower at 85%" upower_is "headset, 85%, discharging"
	upower_note "after 85.3%"
	# Not compared: the whole listing, for a look.
	upower -d > "$out/upower-d.log" 2>&1
	timeout 60 busctl --system monitor --json=short \
		--match="type='signal',sender='org.freedesktop.UPower',member='PropertiesChanged'" \
		--match="type='signal',interface='io.github.veltrac.Test'" > "$signals" 2>&1 &
	monitor=$!
	wait_for 30 "the bus monitor" listening
	touch "$state/upower-2"
	wait_for 30 "upower charging" upower_is "headset, 85%, charging"
	upower_note "after charging"
	touch "$state/upower-3"
	wait_for 30 "upower at 21%" upower_is "headset, 21%, charging"
	upower_note "after 20.5%"
	wait_for 30 "upower's signal of 21%" changed_to_21
	changes | sed 's/^/signal: /' >> "$out/$case_name.notes"
	kill "$monitor" 2> /dev/null
	cp "$signals" "$out/upower-signals.log"
	unplugged
	upower_end
else
	# By default Debian 12's service ends at once and creates nothing, and
	# the user's run reads the headset.
	begin upower-plug
	start_session
	headset "exists=$state/upower-go" "send=$BATTERY" "exists=$state/unplug" destroy
	wait_for 30 "the user's run to read" reading 1
	wait_for 30 "the service's line" service_has_lines 1
	wait_for 30 "the service to end" service_is inactive
	touch "$state/upower-go"
	wait_for 30 "the user's run's lines" has_lines 6
	if [ -e "$virtual_battery" ]; then note "a virtual battery"; fi
	upower_note "after 85.3%"
	unplugged
	upower_end
fi

# With the setting, the service creates the battery on either release; the
# headset is the USB gadget of the usb case, whose interface 0 both runs
# read.
begin upower-always
echo VELTRAC_UPOWER_CREATE=always > /etc/default/veltrac-upower
start_session
gadget_plug 2> /dev/null
wait_for 30 "two hidraw nodes" two_usb_nodes
wait_for 30 "/dev/hidg0" test -e /dev/hidg0
both_reading
send "$BATTERY"
wait_for 30 "upower at 85%" upower_battery_at 85%
upower_note "after 85.3%"
service_notes
gadget_unplug
unplugged
rm /etc/default/veltrac-upower
upower_end
