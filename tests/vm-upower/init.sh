#!/bin/busybox sh
# shellcheck shell=dash
# First process of the guest of the Veltrac-upower VM test. Runs each case
# with a virtual headset (the VM test's headset program on /dev/uhid) and
# Veltrac-upower, notes what sysfs shows of the virtual battery at each step,
# then prints each captured file on the console and powers the machine off
# (../vm/guest.sh).
#
# Captured per case NAME: NAME.notes (what the case saw), NAME.stdout,
# NAME.stderr and NAME.status (the program's), NAME.hs (the headset's
# stderr followed by "exit STATUS").

# shellcheck source=../vm/guest.sh
. /guest.sh

# Reports: the first byte is the report ID, the event code byte 3, the
# value bytes 5-6 (the battery in tenths of a percent, little-endian).
CHARGING_ON=03000010000100
CHARGING_OFF=03000010000000
BATTERY_85_3=0300000F005503
BATTERY_20_5=0300000F00CD00
MIC_ON=030000A6010001

PROGRAM=/opt/veltrac/Veltrac-upower
BATTERY=/sys/class/power_supply/hid-veltrac-headset-battery

# note NAME TEXT: a line of the case's notes.
note() {
	echo "$2" >> /out/"$1".notes
}

# wait_for NAME WHAT TEST...: waits up to 30 s for the test to hold; notes
# a wait that timed out.
wait_for() {
	name=$1
	what=$2
	shift 2
	tries=0
	until "$@"; do
		tries=$((tries + 1))
		if [ $tries -gt 600 ]; then
			note "$name" "timed out waiting for $what"
			return 1
		fi
		usleep 50000
	done
}

# has FILE TEXT: FILE holds exactly TEXT.
has() {
	[ "$(cat "$1" 2> /dev/null)" = "$2" ]
}

# lines FILE N: FILE holds at least N lines.
lines() {
	[ -f "$1" ] && [ "$(wc -l < "$1")" -ge "$2" ]
}

# battery NAME: the power supply's capacity and status as a note.
battery() {
	note "$1" "capacity $(cat $BATTERY/capacity 2>&1), status $(cat $BATTERY/status 2>&1)"
}

# start NAME ARGUMENT...: Veltrac-upower in the background, its output
# captured; its pid in $pid.
start() {
	name=$1
	shift
	$PROGRAM "$@" > /out/"$name".stdout 2> /out/"$name".stderr &
	pid=$!
}

# finish NAME: waits for Veltrac-upower's end and keeps its exit status.
finish() {
	wait $pid
	echo $? > /out/"$1".status
}

# The input device beside the battery: its capability bitmaps, in which
# only EV_LED (and EV_SYN) and the Mute LED may be set.
capabilities() {
	for input in "$BATTERY"/device/input/input*; do
		for kind in ev key rel abs msc led snd sw; do
			note "$1" "input $kind $(cat "$input/capabilities/$kind")"
		done
	done
}

# events: the headset's reports one by one; the battery appears at the
# first charging line, before any level, and follows each report.
name=events
headset "$name" open "lines=/out/$name.stdout:4" "send=$CHARGING_ON" \
	exists=/tmp/step1 "send=$BATTERY_85_3" exists=/tmp/step2 "send=$CHARGING_OFF" \
	exists=/tmp/step3 "send=$BATTERY_20_5" exists=/tmp/step4 "send=$MIC_ON" \
	exists=/tmp/step5 destroy
start "$name" --create=always
if wait_for "$name" "the battery" test -e $BATTERY; then
	note "$name" "device $(basename "$(readlink -f $BATTERY/device)" | cut -d. -f1)"
	for attribute in type scope model_name present; do
		note "$name" "$attribute $(cat $BATTERY/$attribute 2>&1)"
	done
	# Before the first level the kernel asks the program (GET_REPORT): the
	# answer comes at once, long before uhid's own 5 s give up.
	note "$name" "capacity before a level: $(timeout 3 cat $BATTERY/capacity 2>&1; echo "exit $?")"
	capabilities "$name"
fi
touch /tmp/step1
wait_for "$name" "85%" has $BATTERY/capacity 85 && battery "$name"
touch /tmp/step2
wait_for "$name" "discharging" has $BATTERY/status Discharging && battery "$name"
touch /tmp/step3
wait_for "$name" "21%" has $BATTERY/capacity 21 && battery "$name"
touch /tmp/step4
wait_for "$name" "the microphone line" lines /out/"$name".stdout 14 && battery "$name"
touch /tmp/step5
finish "$name"
wait
if [ -e $BATTERY ]; then note "$name" "the battery is left after the unplug"; else note "$name" "gone"; fi

# sigterm: SIGTERM ends Veltrac-upower and removes the battery.
name=sigterm
headset "$name" open "send=$BATTERY_85_3" exists=/tmp/sigterm.done destroy
start "$name" --create=always
wait_for "$name" "the battery" has $BATTERY/capacity 85 && battery "$name"
kill -TERM $pid
finish "$name"
wait_for "$name" "the battery gone" test ! -e $BATTERY && note "$name" "gone"
touch /tmp/sigterm.done
wait

# debian12: by default, on Debian 12, Veltrac-upower ends at once: no
# battery, and the headset left to the user's own Veltrac.
name=debian12
printf 'PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"\nVERSION_ID="12"\nID=debian\n' > /etc/os-release
headset "$name" exists=/tmp/debian12.done destroy
wait_node /dev/hidraw0
start "$name"
finish "$name"
note "$name" "power supplies: $(ls /sys/class/power_supply)"
touch /tmp/debian12.done
wait
rm /etc/os-release

finish_guest
