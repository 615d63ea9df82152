#!/bin/busybox sh
# shellcheck shell=dash
# First process of the desktop VM test's initramfs: loads the modules that
# reach the root disk (virtio, ext4; their file names, in load order, are in
# /modules.order), mounts /dev/vda and hands over to systemd on it.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
while read -r module; do
	# A module that is built in or refuses this CPU (crc32c-intel) has a
	# fallback; a missing disk shows below.
	insmod "/lib/modules/$module" 2> /dev/null
done < /modules.order
tries=0
while [ ! -b /dev/vda ] && [ $tries -lt 100 ]; do
	tries=$((tries + 1))
	usleep 100000
done
mkdir -p /root
if ! mount -t ext4 -o rw /dev/vda /root; then
	echo "initramfs: cannot mount /dev/vda" > /dev/console
	poweroff -f
fi
umount /proc /sys
umount /dev
exec switch_root /root /lib/systemd/systemd
