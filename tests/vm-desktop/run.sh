#!/bin/bash
# The installed rule and user unit on a desktop-less Debian system with
# systemd as PID 1, under qemu: Debian 12 (SUITE bookworm, the default) or
# Debian 13 (trixie), its packages and its kernel. The guest's root file
# system comes from Debian's packages (rootfs.sh), the project's own staged install
# (`DESTDIR=… cmake --install`) goes into it, and Debian's kernel boots it
# through a small busybox initramfs. One boot runs every case
# (guest/cases.sh); the host then compares each case's journal lines,
# results and notes byte for byte with the files in expected/, or in
# expected/SUITE/ where a release's own systemd words it otherwise.
#
# usage: run.sh WORK_DIR BUILD_DIR KERNEL_DIR PACKAGE_CACHE [SUITE]
#
# WORK_DIR keeps the root file system's tarball between runs, KERNEL_DIR the
# kernel (../vm/kernel.sh, through the apt set-up in PACKAGE_CACHE). VM_TIMEOUT (seconds, default 600) bounds the
# boot. Needs root: the image holds files of several owners. Without root
# or a tool it needs, the test is skipped: the status is 77.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
vm_name=vm-desktop
# shellcheck source=../vm/host.sh
source "$here/../vm/host.sh"
close_descriptors

[ $# -eq 4 ] || [ $# -eq 5 ] || die "usage: run.sh WORK_DIR BUILD_DIR KERNEL_DIR PACKAGE_CACHE [SUITE]"
mkdir -p "$1"
work=$(cd "$1" && pwd)
build=$2
suite=${5:-bookworm}
[ "$(id -u)" -eq 0 ] || skip "needs root"

need qemu-system-x86_64 qemu-system-x86
need mke2fs e2fsprogs
need modprobe kmod
need depmod kmod
need cpio cpio
need systemctl systemd
need cpack cmake
need dpkg-shlibdeps dpkg-dev
need "${CC:-cc}" gcc
need xz xz-utils
need_static_busybox

# Debian 12's kernel is this machine's release's; another release boots its own.
kernel_suite=own
[ "$suite" = bookworm ] || kernel_suite=$suite
kernel=$(bash "$here/../vm/kernel.sh" "$3" "$4" "$kernel_suite")
version=$(cat "$kernel/version")
tarball=$(bash "$here/rootfs.sh" "$work" "$suite")

# modules NAME...: the modules that NAME... need, then themselves, in load
# order, relative to the kernel's module directory.
modules() {
	local name
	for name in "$@"; do
		modprobe -d "$kernel" -S "$version" --show-depends "$name" ||
			die "the kernel has no module $name"
	done | awk '$1 == "insmod" && !seen[$2]++ { print $2 }' |
		sed "s|^$kernel/lib/modules/$version/||"
}

# The root file system: Debian's packages, the project's install, the
# test's own units and programs.
root=$work/root
rm -rf "$root"
mkdir -p "$root"
tar -xf "$tarball" -C "$root"
# The archive moves on: say what this guest holds.
echo "vm-desktop: $suite: $(cat "$kernel/package"), $(dpkg-query --admindir="$root/var/lib/dpkg" \
	-W -f '${Package} ${Version}, ' systemd udev dbus libhidapi-hidraw0 libc6 upower | sed 's/, $//')"
DESTDIR=$root cmake --install "$build" > /dev/null
systemctl --root="$root" --global enable veltrac.service 2> /dev/null
test_dir=$root/opt/veltrac-test
mkdir -p "$test_dir"
install -m 0755 "$here/guest/cases.sh" "$test_dir/cases.sh"
install -m 0644 "$here/guest/upower-cases.sh" "$test_dir/upower-cases.sh"
# The Debian package of the same build, which one case installs and removes.
rm -rf "$work/package"
cpack --config "$build/CPackConfig.cmake" -B "$work/package" > "$work/cpack.log" 2>&1 ||
	{ cat "$work/cpack.log" >&2; die "cpack failed"; }
cp "$work"/package/veltrac_*.deb "$test_dir/veltrac.deb"
# The same package rebuilt with a higher version, a day later, which one
# case installs over the first.
rm -rf "$work/package-upgrade"
SOURCE_DATE_EPOCH=$(($(dpkg-parsechangelog -l "$here/../../packaging/changelog" -S Timestamp) + 86400)) \
	cpack --config "$build/CPackConfig.cmake" -B "$work/package-upgrade" \
	-R "$(dpkg-deb -f "$test_dir/veltrac.deb" Version)+upgrade1" > "$work/cpack.log" 2>&1 ||
	{ cat "$work/cpack.log" >&2; die "cpack failed"; }
cp "$work"/package-upgrade/veltrac_*.deb "$test_dir/veltrac-upgrade.deb"
build_static "$test_dir/headset" "$here/../vm/headset.c"
units=$root/etc/systemd/system
install -m 0644 "$here/guest/veltrac-cases.service" "$here/guest/veltrac-session.service" \
	"$here/guest/veltrac-session2.service" "$units/"
mkdir -p "$units/multi-user.target.wants" "$root/etc/systemd/user/veltrac.service.d"
ln -s ../veltrac-cases.service "$units/multi-user.target.wants/"
install -m 0644 "$here/guest/result.conf" "$here/guest/bus.conf" "$root/etc/systemd/user/veltrac.service.d/"
install -m 0644 "$here/guest/99-veltrac-test.rules" "$root/etc/udev/rules.d/"
# The sessions take tty1 and tty2, and nothing else logs in.
for unit in getty@tty1.service getty@tty2.service autovt@tty2.service serial-getty@ttyS0.service; do
	ln -sf /dev/null "$units/$unit"
done
mkdir -p "$root/var/lib/systemd/linger"
touch "$root/var/lib/systemd/linger/user"
echo vm-desktop > "$root/etc/hostname"
while read -r module; do
	install -D -m 0644 "$kernel/lib/modules/$version/$module" "$root/lib/modules/$version/$module"
done < <(modules uhid hid-generic usbhid dummy_hcd libcomposite usb_f_hid evdev)
cp "$kernel/lib/modules/$version"/modules.{order,builtin,builtin.modinfo} "$root/lib/modules/$version/"
depmod -b "$root" "$version"
image=$work/root.img
rm -f "$image"
mke2fs -q -F -t ext4 -d "$root" "$image" 1G

# The initramfs: busybox and what reaches the disk.
initramfs=$work/initramfs
rm -rf "$initramfs"
mkdir -p "$initramfs"/{bin,proc,sys,dev,lib/modules}
cp /bin/busybox "$initramfs/bin/busybox"
install -m 0755 "$here/initramfs.sh" "$initramfs/init"
modules virtio_pci virtio_blk ext4 | sed 's/\.xz$//' > "$initramfs/modules.order"
while read -r module; do
	unpacked_module "$(compgen -G "$kernel/lib/modules/$version/$module*")" "$initramfs/lib/modules/$module"
done < "$initramfs/modules.order"
initrd=$work/initrd.gz
pack_initrd "$initramfs" "$initrd"

# One boot; the cases' files come back on the second disk.
results=$work/results.img
rm -f "$results"
truncate -s 16M "$results"
console=$work/console.log
# Single-threaded TCG: the two vCPUs take turns on one host thread, so none
# runs a stale translation of kernel code that the other is patching at run
# time (int3 first, then the new bytes); with a thread per vCPU, Debian 13's
# kernel sometimes died early in boot with "Oops: int3" in sched_clock_cpu.
vm_accel=tcg,thread=single
boot "$console" -smp 2 -m 1G -kernel "$kernel/vmlinuz" -initrd "$initrd" \
	-drive "file=$image,format=raw,if=virtio,snapshot=on" \
	-drive "file=$results,format=raw,if=virtio" \
	-append "$kernel_options systemd.show_status=0"

out=$work/out
rm -rf "$out"
mkdir -p "$out"
tar -xf "$results" -C "$out" 2> /dev/null || true
[ -f "$out/done" ] || die "the guest did not finish its cases; see $console"

for file in "$here"/expected/*.txt; do
	name=$(basename "$file" .txt)
	[ ! -f "$here/expected/$suite/$name.txt" ] || file=$here/expected/$suite/$name.txt
	compare "$name" "$file" "$out/$name.txt"
done
verdicts
