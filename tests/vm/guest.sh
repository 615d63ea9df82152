# shellcheck shell=dash
# What the first process of each VM test's guest shares, sourced from its
# init (installed beside it as /guest.sh): the start (busybox's tools, /proc,
# /sys, /dev, quiet kernel messages, the HID modules), a virtual headset,
# the wait for a node, and the end, which prints each file in /out on the
# console as base64 between "@@@ file NAME" and "@@@ end" lines, then
# "@@@ done", and powers the machine off. A line "@@@ error ..." tells the
# host that the guest could not set up.

/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /tmp /out
# Kernel messages would break into the base64 blocks on the console.
echo 1 > /proc/sys/kernel/printk

for module in hid uhid hid-generic; do
	insmod /lib/modules/$module.ko || echo "@@@ error insmod $module"
done

# headset NAME STEP...: a virtual headset in the background; its stderr
# followed by "exit STATUS" in NAME.hs.
headset() {
	name=$1
	shift
	{ /bin/headset "$@" 2> /out/"$name".hs; echo "exit $?" >> /out/"$name".hs; } &
}

# wait_node PATH: waits up to 30 s for a device node to appear.
wait_node() {
	tries=0
	while [ ! -e "$1" ]; do
		tries=$((tries + 1))
		if [ $tries -gt 600 ]; then
			echo "@@@ error no $1"
			return 1
		fi
		usleep 50000
	done
}

# finish_guest: the files in /out on the console, and the end.
finish_guest() {
	# The console may hold the rest of a line before this.
	echo
	for file in /out/*; do
		echo "@@@ file ${file##*/}"
		base64 "$file"
		echo "@@@ end"
	done
	echo "@@@ done"
	poweroff -f
}
