#!/bin/bash
# The desktop VM test's cases, run as root once the guest is up. Each case
# plugs in headsets and writes /run/veltrac-out/CASE.txt with what the
# installed unit's runs did:
#
#   [journal]   the lines of veltrac.service in the journal (the user's
#               journal: the program's stdout and stderr), the companion's
#               own aside
#   [companion] the lines of Veltrac-notify itself, which come whenever a
#               notification fails, so at no fixed place among the others
#   [results]   one line per run from the test's ExecStopPost= drop-in:
#               $SERVICE_RESULT $EXIT_CODE $EXIT_STATUS
#   [notes]     what the case itself saw: headsets' ends, access checks,
#               every wait that timed out
#
# A case with both users of the seat ("user" on tty1, "user2" on tty2) has
# the first three sections for each of them, "[journal of user]" and so on.
#
# At the end the files go to the second disk as a tar archive, and the
# machine powers off. Every wait is bounded.
set -u

test_dir=/opt/veltrac-test
out=/run/veltrac-out
state=/run/veltrac-test
results=$state/results-user
user_unit=veltrac.service
mkdir -p "$out"
install -d -o user -g user "$state"

# Reports: the first byte is the report ID; the event code is byte 3, the
# value bytes 5-6.
BATTERY=0300000F005503
CHARGING=03000010000100
MIC_OFF=030000A6000100
UNKNOWN=03000042000000
BATTERY_FULL=030F0F0F10E803

log() {
	echo "cases: $*"
}

note() {
	echo "$*" >> "$out/$case_name.notes"
}

# wait_for SECONDS WHAT COMMAND...: polls COMMAND every 0.1 s until it
# succeeds; notes WHAT and fails after SECONDS.
wait_for() {
	local deadline=$((SECONDS + $1)) what=$2
	shift 2
	until "$@"; do
		if [ $SECONDS -ge $deadline ]; then
			note "timed out waiting for $what"
			log "$case_name: timed out waiting for $what"
			return 1
		fi
		sleep 0.1
	done
}

runs_ended() {
	[ "$(wc -l < "$results")" -ge "$1" ]
}

# ended USER N: USER's unit has ended N times.
ended() {
	[ "$(wc -l < "$state/results-$1")" -ge "$2" ]
}

a_hidraw() {
	compgen -G '/dev/hidraw*' > /dev/null
}

no_hidraw() {
	! a_hidraw
}

# handled NODE: udev has handled the node's event (see 99-veltrac-test.rules).
handled() {
	udevadm info --query=property --name="$1" 2> /dev/null | grep -qx 'VELTRAC_TEST_HANDLED=1'
}

# unit_lines [USER]: the lines of USER's unit (user's by default) since
# the case's marker: --cursor, since --after-cursor with a filter also skips
# the first entry that matches.
unit_lines() {
	journalctl -q --cursor="$cursor" _SYSTEMD_USER_UNIT=$user_unit _TRANSPORT=stdout \
		_UID="$(id -u "${1:-user}")" -o cat
}

has_lines() {
	[ "$(unit_lines | wc -l)" -ge "$1" ]
}

# veltrac_lines N USER: USER's unit has printed N lines of Veltrac's.
veltrac_lines() {
	[ "$(unit_lines "$2" | grep -cv '^Veltrac-notify: ')" -ge "$1" ]
}

# waiting N [USER]: USER's companion has said N times that it waits.
waiting() {
	[ "$(unit_lines "${2:-user}" | grep -c '^Veltrac-notify: waiting for an active session')" -ge "$1" ]
}

# companion_lines N USER: USER's companion has printed N lines of its own.
companion_lines() {
	[ "$(unit_lines "$2" | grep -c '^Veltrac-notify: ')" -ge "$1" ]
}

# begin CASE: the journal and the results start empty for the case.
begin() {
	case_name=$1
	log "$case_name"
	wait_for 30 "the headsets of earlier cases to go" no_hidraw
	udevadm settle --timeout=30
	local name
	for name in user user2; do
		install -o "$name" -g "$name" -m 0644 /dev/null "$state/results-$name"
	done
	echo "case $case_name" | systemd-cat -t veltrac-case
	journalctl --sync
	cursor=$(journalctl -n 1 -o export SYSLOG_IDENTIFIER=veltrac-case | sed -n 's/^__CURSOR=//p')
	: > "$out/$case_name.notes"
}

# sections [USER]: the journal, companion and results sections of USER's
# unit, named after USER when one is given.
sections() {
	local of=${1:+ of $1} name=${1:-user}
	echo "[journal$of]"
	unit_lines "$name" | grep -v '^Veltrac-notify: '
	echo "[companion$of]"
	unit_lines "$name" | grep '^Veltrac-notify: '
	echo "[results$of]"
	cat "$state/results-$name"
}

# end [USER...]: writes the case's file, with the sections of each USER
# (of user alone, unnamed, by default).
end() {
	journalctl --sync
	{
		if [ $# -eq 0 ]; then
			sections
		else
			local name
			for name in "$@"; do
				sections "$name"
			done
		fi
		echo "[notes]"
		cat "$out/$case_name.notes"
	} > "$out/$case_name.txt"
	rm "$out/$case_name.notes"
}

# headset STEP...: a virtual headset on /dev/uhid in the background; its end
# goes to the notes once it is waited for.
headset() {
	{
		"$test_dir/headset" "$@" 2>> "$out/$case_name.notes"
		note "headset: exit $?"
	} &
}

# unplug: ends the headsets that wait for it, then waits for them.
unplug() {
	touch "$state/unplug"
	wait
	rm -f "$state/unplug"
}

# reading N [USER]: USER's Nth run reads.
reading() {
	[ "$(unit_lines "${2:-user}" | grep -c '^Reading from device$')" -ge "$1" ]
}

# play N STEP...: a headset that sends its reports and goes once the case's
# Nth run reads: an unplug while hidapi is still opening the node would be
# another case.
play() {
	local run=$1
	shift
	headset open exists=$state/go "$@" destroy
	wait_for 30 "run $run to read" reading "$run"
	touch "$state/go"
}

# played: waits for the headsets that play.
played() {
	wait
	rm -f "$state/go"
}

session_active() {
	local id
	id=$(loginctl show-user user -p Display --value 2> /dev/null)
	[ -n "$id" ] && [ "$(loginctl show-session "$id" -p Active --value)" = yes ]
}

start_session() {
	systemctl start veltrac-session.service
	wait_for 30 "an active session" session_active
}

# access WHEN NODE: notes whether the user may open NODE.
access() {
	if runuser -u user -- test -r "$2" -a -w "$2"; then
		note "$1: the user may read and write the headset's node"
	else
		note "$1: the user may not open the headset's node"
	fi
}

# holds UID: a process of UID has a hidraw node open (a descriptor in
# /proc/PID/fd that links to one).
holds() {
	local fd pid
	while read -r fd; do
		pid=${fd#/proc/}
		pid=${pid%%/*}
		[ "$(stat -c %u "/proc/$pid" 2> /dev/null)" = "$1" ] && return 0
	done < <(find /proc/[0-9]*/fd -lname '/dev/hidraw*' 2> /dev/null)
	return 1
}

lets_go() {
	! holds "$(id -u "$1")"
}

# holders: which of the seat's two users have a hidraw node open.
holders() {
	local name found=()
	for name in user user2; do
		holds "$(id -u "$name")" && found+=("$name")
	done
	echo "${found[*]:-nobody}"
}

# connected USER: the Connected property of USER's companion's state.
connected() {
	setpriv --reuid="$1" --regid="$1" --init-groups env XDG_RUNTIME_DIR="/run/user/$(id -u "$1")" \
		busctl --user get-property io.github.veltrac.Veltrac /io/github/veltrac/Veltrac \
		io.github.veltrac.Veltrac.Headset1 Connected 2>&1
}

not_connected() {
	[ "$(connected "$1")" = "b false" ]
}

manager_is() {
	[ "$(systemctl is-active user@1000.service)" = "$1" ]
}

# The user's systemd runs from the boot on: the user lingers.
case_name=boot
: > "$out/$case_name.notes"
modprobe -a uhid hid-generic || note "modprobe failed"
wait_for 60 "the user's systemd" manager_is active
mv "$out/$case_name.notes" "$out/$case_name.txt"

# With no session the node has no ACL for the user: the unit starts and its
# companion waits, with no run, holding nothing of the headset, until the
# unplug ends it.
begin no-session
headset exists=$state/unplug destroy
wait_for 30 "the companion to wait" waiting 1
access waiting "$(compgen -G '/dev/hidraw*')"
note "waiting: hidraw nodes open in: $(holders)"
wait_for 30 "the state to say not connected" not_connected user
note "waiting: the state says $(connected user)"
unplug
wait_for 30 "the unit to end" runs_ended 1
end

# A login on the seat: the run reads every report until the unplug.
# priorities [USER]: how many of the unit's lines since the case's marker
# the journal holds at each priority ("4: 1, 6: 12").
priorities() {
	journalctl -q --cursor="$cursor" _SYSTEMD_USER_UNIT=$user_unit _TRANSPORT=stdout \
		_UID="$(id -u "${1:-user}")" -o export | sed -n 's/^PRIORITY=//p' | sort | uniq -c |
		awk '{ printf "%s%s: %s", sep, $2, $1; sep = ", " }'
}

begin session
start_session
play 1 "send=$BATTERY" "send=$CHARGING" "send=$MIC_OFF" "send=$UNKNOWN"
wait_for 30 "a run to end" runs_ended 1
played
# The companion's warning at its own priority, Veltrac's lines at the
# unit's, info.
journalctl --sync
note "lines by priority: $(priorities user)"
end

# The seat's two users, each with a login session: user on tty1 and user2
# on tty2. Plugged in while user's session is the active one, the headset
# is read by user's run, and user2's companion waits; switched to VT 2,
# user's run ends (no process of user keeps a hidraw node open), user2's
# starts and reads the next report; switched back, the roles swap again.
# At the unplug the run that reads ends with Veltrac's own status, and the
# companion that waits ends too. Each companion's state says not connected
# while it waits.
session_is() {
	local id
	id=$(loginctl show-user "$1" -p Display --value 2> /dev/null)
	[ -n "$id" ] && [ "$(loginctl show-session "$id" -p Active --value)" = "$2" ]
}

manager_of() {
	[ "$(systemctl is-active "user@$(id -u "$1").service")" = "$2" ]
}

begin switch
systemctl start veltrac-session2.service
wait_for 30 "user2's session" session_is user2 no
wait_for 30 "user2's systemd" manager_of user2 active
headset open exists=$state/go1 "send=$BATTERY" exists=$state/go2 "send=$CHARGING" \
	exists=$state/go3 "send=$MIC_OFF" exists=$state/unplug destroy
wait_for 30 "user's run to read" reading 1 user
wait_for 30 "user2's companion to wait" waiting 1 user2
wait_for 30 "user2's state to say not connected" not_connected user2
note "VT 1: hidraw nodes open in: $(holders); user2's state says $(connected user2)"
touch "$state/go1"
wait_for 30 "user's battery line" veltrac_lines 6 user
chvt 2
wait_for 30 "user2's session to be the active one" session_is user2 yes
wait_for 30 "user to let the headset go" lets_go user
wait_for 30 "user2's run to read" reading 1 user2
wait_for 30 "user's state to say not connected" not_connected user
note "VT 2: hidraw nodes open in: $(holders); user's state says $(connected user)"
touch "$state/go2"
wait_for 30 "user2's charging line" veltrac_lines 6 user2
wait_for 30 "user2's companion to find no notification service" companion_lines 2 user2
chvt 1
wait_for 30 "user's session to be the active one again" session_is user yes
wait_for 30 "user2 to let the headset go" lets_go user2
wait_for 30 "user's second run to read" reading 2 user
wait_for 30 "user2's state to say not connected" not_connected user2
note "VT 1 again: hidraw nodes open in: $(holders); user2's state says $(connected user2)"
touch "$state/go3"
wait_for 30 "user's microphone line" veltrac_lines 12 user
unplug
wait_for 30 "user's unit to end" ended user 1
wait_for 30 "user2's unit to end" ended user2 1
rm -f "$state"/go[123]
systemctl stop veltrac-session2.service
systemctl stop user@1001.service
wait_for 30 "user2's systemd to stop" manager_of user2 inactive
end user user2

# Unplugged and plugged in again: a run each time.
begin replug
play 1 "send=$BATTERY"
wait_for 30 "the first run to end" runs_ended 1
played
play 2 "send=$BATTERY_FULL"
wait_for 30 "the second run to end" runs_ended 2
played
end

# A new headset as soon as the first one's node is gone, while its run may
# still be ending: a run each time.
begin fast-replug
play 1 "send=$MIC_OFF"
played
wait_for 30 "the first headset's node to go" no_hidraw
play 2 "send=$CHARGING"
wait_for 30 "two runs to end" runs_ended 2
played
end

# Plugged in while the user has no systemd: the unit starts with it, from
# default.target, and as the user has no session (lingering only), its
# companion waits until the unplug. Until then, once udev and systemd have
# seen the node, nothing runs.
device_plugged() {
	[ "$(systemctl is-active "$(systemd-escape --path --suffix=device "$1")")" = active ]
}

begin before-manager
systemctl stop veltrac-session.service
loginctl disable-linger user
systemctl stop user@1000.service
wait_for 30 "the user's systemd to stop" manager_is inactive
headset exists=$state/unplug destroy
wait_for 30 "the headset's node" test -e /dev/veltrac-headset
wait_for 30 "the system's device unit of the node" device_plugged /dev/veltrac-headset
[ -s "$results" ] && note "a run before the user's systemd started"
loginctl enable-linger user
systemctl start user@1000.service
wait_for 30 "the companion to wait" waiting 1
unplug
wait_for 30 "the unit to end" runs_ended 1
end

# A real USB device: the headset's IDs, two HID interfaces, through
# dummy_hcd, the configfs HID gadget and the host's usbhid driver.
gadget=/sys/kernel/config/usb_gadget/headset

gadget_plug() {
	modprobe -a dummy_hcd libcomposite usb_f_hid usbhid hid-generic || note "modprobe failed"
	mountpoint -q /sys/kernel/config || mount -t configfs configfs /sys/kernel/config
	mkdir -p "$gadget/strings/0x409" "$gadget/configs/c.1"
	echo 0x1b1c > "$gadget/idVendor"
	echo 0x0a6b > "$gadget/idProduct"
	echo "VM test" > "$gadget/strings/0x409/manufacturer"
	echo "VM test headset" > "$gadget/strings/0x409/product"
	local function
	for function in hid.usb0 hid.usb1; do
		mkdir "$gadget/functions/$function"
		echo 0 > "$gadget/functions/$function/protocol"
		echo 0 > "$gadget/functions/$function/subclass"
		echo 64 > "$gadget/functions/$function/report_length"
		"$test_dir/headset" descriptor > "$gadget/functions/$function/report_desc"
		ln -s "$gadget/functions/$function" "$gadget/configs/c.1/"
	done
	ls /sys/class/udc > "$gadget/UDC"
}

gadget_unplug() {
	echo > "$gadget/UDC"
}

# The host side's hidraw nodes of the gadget, one per interface.
usb_nodes() {
	local node
	for node in /sys/class/hidraw/hidraw*; do
		[ -e "$node/device/../bInterfaceNumber" ] && echo "${node##*/}"
	done
}

two_usb_nodes() {
	[ "$(usb_nodes | wc -l)" -eq 2 ]
}

# The user's systemd has no job, as the user sees it (setpriv opens no
# session, unlike systemctl --machine).
user_idle() {
	[ -z "$(setpriv --reuid=user --regid=user --init-groups env XDG_RUNTIME_DIR=/run/user/1000 \
		systemctl --user list-jobs --no-legend 2>&1)" ]
}

# send HEX: one input report through interface 0; the write waits while
# the host has not taken the one before.
send() {
	local escaped
	# shellcheck disable=SC2001 # every pair of digits, which no expansion matches
	escaped=$(sed 's/../\\x&/g' <<< "$1")
	# shellcheck disable=SC2016 # the inner shell expands $1
	timeout 30 bash -c 'printf "$1" > /dev/hidg0' bash "$escaped" || note "cannot send $1"
}

begin usb
start_session
gadget_plug
wait_for 30 "two hidraw nodes" two_usb_nodes
wait_for 30 "/dev/hidg0" test -e /dev/hidg0
udevadm settle --timeout=30
for node in $(usb_nodes); do
	interface=$(cat "/sys/class/hidraw/$node/device/../bInterfaceNumber")
	if runuser -u user -- test -r "/dev/$node" -a -w "/dev/$node"; then
		note "interface $interface: the user may read and write its node"
	else
		note "interface $interface: the user may not open its node"
	fi
done
send "$BATTERY"
send "$MIC_OFF"
send "$BATTERY_FULL"
# The banner, "Reading from device" and two lines per report.
wait_for 30 "the run's lines" has_lines 10
gadget_unplug
wait_for 30 "a run to end" runs_ended 1
# Then no node is left and the user's systemd has no job queued that could
# start another run.
wait_for 30 "the nodes to go" no_hidraw
wait_for 30 "the user's systemd to have no job" user_idle
end

# The Debian package over the install: installing enables the unit, and
# removing it while a run holds the headset stops the run and leaves the
# unit neither running nor enabled, nor known to the user's systemd or the
# system's.
user_systemctl() {
	systemctl --user --machine=user@ "$@" 2>&1
}

begin package
dpkg -i "$test_dir/veltrac.deb" > /dev/null 2>&1
note "install: status $?, unit $(systemctl --global is-enabled $user_unit 2>&1)"
user_systemctl daemon-reload
headset open exists=$state/unplug destroy
wait_for 30 "the run to read" reading 1
dpkg -r veltrac > /dev/null 2>&1
note "remove: status $?, unit $(user_systemctl is-active $user_unit), $(systemctl --global is-enabled $user_unit 2>&1)"
# The user's systemd and the system's have forgotten the units.
note "remove: user's unit $(user_systemctl show -p LoadState --value $user_unit), system unit $(systemctl show -p LoadState --value veltrac-upower.service)"
wait_for 30 "a run to end" runs_ended 1
unplug
end

# Plugged in before the package is installed, with no rule yet: the
# package's postinst hands the rule to the headset that is there, so the
# active user gets the node and the run starts and reads without a replug.
begin plugged-at-install
headset open exists=$state/go "send=$BATTERY" "send=$MIC_OFF" destroy
wait_for 30 "a hidraw node" a_hidraw
node=$(compgen -G '/dev/hidraw*')
wait_for 30 "udev to handle $node" handled "$node"
access "before the install" "$node"
dpkg -i "$test_dir/veltrac.deb" > /dev/null 2>&1
note "install: status $?"
wait_for 30 "run 1 to read" reading 1
access "after the install" "$node"
touch "$state/go"
wait_for 30 "a run to end" runs_ended 1
played
end

# shellcheck source=upower-cases.sh
source "$test_dir/upower-cases.sh"

# An upgrade while the headset is read: the user's run, user2's waiting
# companion and the system service (with the setting, on either release)
# run, and `dpkg -i` of the same package rebuilt with a higher version
# restarts each of them on the new programs, whose lines go on; no unit
# needs a reload.
# programs WHO: the programs that WHO's unit runs (its main process and
# its children), "(deleted)" after one that has been replaced on disk.
programs() {
	local pid child found=()
	pid=$(unit_property "$1" MainPID)
	[ "$pid" != 0 ] || { echo none; return; }
	for child in "$pid" $(cat "/proc/$pid/task/$pid/children" 2> /dev/null); do
		found+=("$(readlink "/proc/$child/exe")")
	done
	echo "${found[*]}"
}

# unit_property WHO NAME: the property NAME of WHO's unit: "system" for the
# system service, else the user WHO's veltrac.service, asked as the user
# (setpriv opens no session, unlike systemctl --machine, and is quick).
unit_property() {
	if [ "$1" = system ]; then
		systemctl show -p "$2" --value $system_unit
	else
		setpriv --reuid="$1" --regid="$1" --init-groups env XDG_RUNTIME_DIR="/run/user/$(id -u "$1")" \
			systemctl --user show -p "$2" --value $user_unit 2>&1
	fi
}

# restarted WHO PID: WHO's unit runs again, in another process than PID,
# on programs that are in place.
restarted() {
	local now
	now=$(unit_property "$1" MainPID)
	[ "$now" != 0 ] && [ "$now" != "$2" ] && [ "$(unit_property "$1" ActiveState)" = active ] &&
		[[ $(programs "$1") != *deleted* ]]
}

service_reads() {
	[ "$(service_lines | grep -cx 'Reading from device')" -ge "$1" ]
}

# upgrade_note WHEN: what each unit runs and whether it needs a reload.
upgrade_note() {
	local who
	for who in user user2 system; do
		note "$1: $who runs $(programs "$who"), NeedDaemonReload=$(unit_property "$who" NeedDaemonReload)"
	done
}

begin upgrade
echo VELTRAC_UPOWER_CREATE=always > /etc/default/veltrac-upower
start_session
systemctl start veltrac-session2.service
wait_for 30 "user2's systemd" manager_of user2 active
# The headset waits through the upgrade, which under TCG on a busy host
# may take longer than the 30 s of its other waits.
HEADSET_WAIT_SECONDS=180 headset open exists=$state/go1 "send=$BATTERY" exists=$state/go2 \
	"send=$CHARGING" exists=$state/unplug destroy
wait_for 30 "user's run to read" reading 1 user
wait_for 30 "user2's companion to wait" waiting 1 user2
wait_for 30 "the service's run to read" service_reading
touch "$state/go1"
wait_for 30 "user's battery line" veltrac_lines 6 user
wait_for 30 "the service's battery line" service_has_lines 6
upgrade_note "before"
old_user=$(unit_property user MainPID)
old_user2=$(unit_property user2 MainPID)
old_system=$(unit_property system MainPID)
old_version=$(dpkg-query -W -f '${Version}' veltrac)
# Not compared: what dpkg says, for a look.
dpkg -i "$test_dir/veltrac-upgrade.deb" > "$out/upgrade-dpkg.log" 2>&1
note "upgrade: status $?, $(dpkg --compare-versions "$(dpkg-query -W -f '${Version}' veltrac)" gt \
	"$old_version" && echo "a higher version" || echo "not a higher version")"
wait_for 10 "user's unit on the new programs" restarted user "$old_user"
wait_for 10 "user2's unit on the new programs" restarted user2 "$old_user2"
wait_for 10 "the service on the new programs" restarted system "$old_system"
wait_for 30 "user's second run to read" reading 2 user
wait_for 30 "user2's companion to wait again" waiting 2 user2
wait_for 30 "the service's second run to read" service_reads 2
upgrade_note "after"
touch "$state/go2"
wait_for 30 "user's charging line" veltrac_lines 12 user
wait_for 30 "the service's charging line" service_has_lines 12
unplug
wait_for 30 "user's unit to end" ended user 2
wait_for 30 "user2's unit to end" ended user2 2
wait_for 30 "the service to stop" service_is inactive
rm -f "$state"/go[12] /etc/default/veltrac-upower
systemctl stop veltrac-session2.service
systemctl stop user@1001.service
wait_for 30 "user2's systemd to stop" manager_of user2 inactive
end user user2
{
	echo "[service]"
	service_lines
} >> "$out/$case_name.txt"

# The rule masked: nothing starts.
begin no-rule
ln -s /dev/null /etc/udev/rules.d/70-veltrac.rules
udevadm control --reload
headset exists=$state/unplug destroy
wait_for 30 "a hidraw node" test -e /dev/hidraw0
wait_for 30 "udev to handle /dev/hidraw0" handled /dev/hidraw0
[ -e /dev/veltrac-headset ] && note "/dev/veltrac-headset exists"
unplug
end

# The whole journal, for a look when a case fails.
journalctl -o short-precise > "$out/journal.log"
echo "done" > "$out/done"
log "writing the results"
tar -cf - -C "$out" . | dd of=/dev/vdb bs=1M conv=fsync status=none
systemctl poweroff --force --force
