#!/bin/bash
# Runs Veltrac-upower against a virtual headset on a real Linux HID stack:
# Debian's kernel (this machine's release's, or KERNEL_SUITE's) with uhid,
# hidraw, hid-generic and its HID battery under qemu, the real hidapi and libudev, busybox as the guest's userland. One
# boot runs every case (see init.sh); the host then compares each case's
# transcript (what the guest saw in sysfs, then the program's stdout, stderr
# and exit status) byte for byte with the file of the same name in expected/,
# the same files for every kernel.
#
# usage: run.sh WORK_DIR PACKAGE_CACHE VELTRAC VELTRAC_UPOWER [KERNEL_SUITE]
#
# WORK_DIR keeps the downloaded kernel between runs, unless VM_KERNEL_DIR
# names another place for it; PACKAGE_CACHE holds the apt set-up it comes
# through (see tests/debian/fetch.sh). VM_TIMEOUT (seconds, default 600)
# bounds the boot. A missing tool skips the test: the status is 77, which
# CTest shows as skipped.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
vm=$here/../vm
vm_name="vm-upower"
# shellcheck source=../vm/host.sh
source "$vm/host.sh"
close_descriptors

[ $# -eq 4 ] || [ $# -eq 5 ] ||
	die "usage: run.sh WORK_DIR PACKAGE_CACHE VELTRAC VELTRAC_UPOWER [KERNEL_SUITE]"
mkdir -p "$1" "$2"
work=$(cd "$1" && pwd)
packages=$(cd "$2" && pwd)
monitor=$3
upower=$4
for program in "$monitor" "$upower"; do
	[ -x "$program" ] || die "no program at $program"
done

need_guest_tools

kernel=$(bash "$vm/kernel.sh" "${VM_KERNEL_DIR:-$work/kernel}" "$packages" "${5:-own}")
echo "$vm_name: kernel $(cat "$kernel/package")"

# The guest's root file system: busybox, the modules, the headset, and both
# programs side by side with this machine's shared libraries.
root=$work/root
guest_root "$root" "$here/init.sh" "$kernel" etc opt/veltrac
build_static "$root/bin/headset" "$vm/headset.c"
install -m 0755 "$monitor" "$root/opt/veltrac/Veltrac"
install -m 0755 "$upower" "$root/opt/veltrac/Veltrac-upower"
for program in "$monitor" "$upower"; do
	listing=$(ldd "$program") || die "ldd $program failed"
	awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// && $2 != "=>" { print $1 }' <<< "$listing"
done | sort -u | while read -r library; do
	install -D -m 0755 "$(readlink -f "$library")" "$root$library"
done
initrd=$work/initrd.gz
pack_initrd "$root" "$initrd"

console=$work/console.log
boot "$console" -smp 1 -m 512M -kernel "$kernel/vmlinuz" -initrd "$initrd" \
	-append "$kernel_options"

out=$work/out
console_files "$console" "$out"

for expected in "$here"/expected/*.txt; do
	case=$(basename "$expected" .txt)
	{
		cat "$out/$case.notes" 2> /dev/null || echo "(no notes)"
		for part in stdout stderr; do
			echo "[$part]"
			cat "$out/$case.$part" 2> /dev/null || echo "(missing)"
		done
		printf '[status] '
		cat "$out/$case.status" 2> /dev/null || echo "(missing)"
		printf '[headset] '
		cat "$out/$case.hs" 2> /dev/null || echo "(missing)"
	} > "$out/$case.transcript"
	compare "$case" "$expected" "$out/$case.transcript"
done
verdicts
