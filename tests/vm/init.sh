#!/bin/busybox sh
# shellcheck shell=dash
# First process of the VM test's guest. Runs every scenario for both
# programs against a virtual headset, once in each root under /userland (the
# programs with one set of shared libraries each, run chrooted there), then
# prints each captured file on the console and powers the machine off
# (guest.sh).
#
# Captured per program run NAME: NAME.stdout, NAME.stderr, NAME.status.
# Captured per headset: NAME.hs, its stderr followed by "exit STATUS".
# NAME begins with the root's name: system-monitor-events, sid-trace-perm.

# shellcheck source=guest.sh
. /guest.sh

# Reports: the first byte is the report ID (1: 64 bytes, 2: 2 bytes,
# 3: 7 bytes with the ID); the event code is byte 3, the value bytes 5-6.
FILL=0708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F
FILL=${FILL}202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F
BATTERY_64=01FF800F005503$FILL
CHARGING_ON=030100100001FF
CHARGING_OTHER=030001100102FF
MIC_ON=030000A6010001
MIC_OFF=030000A6000100
CODE_FF=030000FF000000
BATTERY_FULL=030F0F0F10E803
SHORT=0210
BATTERY_LOW=0300000F000500
BATTERY_PIPE=0300000F005503
CHARGING_PIPE=03000010000100
CODE_42=03000042000000

# run NAME COMMAND...: runs a command of the current root ($userland) with
# its output captured.
run() {
	name=$1
	shift
	timeout 60 chroot "$userland" "$@" > /out/"$name".stdout 2> /out/"$name".stderr
	echo $? > /out/"$name".status
}

# no_device NAME PROGRAM
no_device() {
	run "$1"-nodevice "$2"
}

# events NAME PROGRAM: once the program is reading, every report at once,
# then the unplug. A headset with the same vendor and another product ID
# comes first and is listed first (0A6A sorts before 0A6B in its sysfs
# path), so the right device is hidraw1 and the second one listed.
events() {
	headset "$1"-decoy -p 0A6A exists=/tmp/"$1"-events.done destroy
	wait_node /dev/hidraw0
	headset "$1"-events open "lines=/out/$1-events.stdout:4" \
		"send=$BATTERY_64" "send=$CHARGING_ON" \
		"send=$CHARGING_OTHER" "send=$MIC_ON" "send=$MIC_OFF" \
		"send=$CODE_FF" "send=$BATTERY_FULL" "send=$SHORT" \
		"send=$BATTERY_LOW" "send=$BATTERY_LOW" destroy
	wait_node /dev/hidraw1
	run "$1"-events "$2"
	touch /tmp/"$1"-events.done
	wait
}

# no_permission NAME PROGRAM: the node belongs to root alone and the
# program runs as another user.
no_permission() {
	headset "$1"-perm exists=/tmp/"$1"-perm.done destroy
	wait_node /dev/hidraw0
	chown 0:0 /dev/hidraw0
	chmod 0600 /dev/hidraw0
	run "$1"-perm /bin/runas 1000 1000 "$2"
	touch /tmp/"$1"-perm.done
	wait
}

# piped NAME PROGRAM LINES...: standard output goes through a pipe to a
# consumer that writes what it receives to NAME-pipe.stdout; the headset
# sends the next report only once the consumer holds the given number of
# lines (the first count is before any report is sent).
piped() {
	name=$1-pipe
	seen=/out/$name.stdout
	program=$2
	shift 2
	set -- "lines=$seen:$1" "send=$BATTERY_PIPE" "lines=$seen:$2" \
		"send=$CHARGING_PIPE" "lines=$seen:$3" "send=$MIC_ON" \
		"lines=$seen:$4" "send=$CODE_42" "lines=$seen:$5"
	headset "$name" open "$@" destroy
	wait_node /dev/hidraw0
	{
		timeout 60 chroot "$userland" "$program" 2> /out/"$name".stderr
		echo $? > /out/"$name".status
	} | cat > "$seen"
	wait
}

for userland in /userland/*; do
	for fs in dev proc sys; do
		mount --bind /$fs "$userland"/$fs || echo "@@@ error mount $userland/$fs"
	done
	set=${userland##*/}
	no_device "$set"-monitor /bin/Veltrac
	no_device "$set"-trace /bin/Veltrac-trace
	events "$set"-monitor /bin/Veltrac
	events "$set"-trace /bin/Veltrac-trace
	no_permission "$set"-monitor /bin/Veltrac
	no_permission "$set"-trace /bin/Veltrac-trace
	piped "$set"-monitor /bin/Veltrac 4 6 8 10 11
	piped "$set"-trace /bin/Veltrac-trace 4 15 26 36 46
done

finish_guest
