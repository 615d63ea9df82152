# Helpers of the VM tests' host scripts, sourced after setting vm_name, the
# prefix of their messages: die fails the test, skip and need skip it with
# status 77, which CTest shows as skipped; close_descriptors
# (../debian/descriptors.sh) leaves the tools they run no descriptor above 2.
# shellcheck shell=bash disable=SC2154  # vm_name and vm_accel: the sourcing script's

# shellcheck source=../debian/descriptors.sh
source "$(dirname "${BASH_SOURCE[0]}")/../debian/descriptors.sh"

die() {
	echo "$vm_name: $*" >&2
	exit 1
}

skip() {
	echo "$vm_name: skipped, $*" >&2
	exit 77
}

# need COMMAND PACKAGE: a needed tool with the Debian package that brings it.
need() {
	command -v "$1" > /dev/null || skip "missing $1: apt-get install $2"
}

# A static busybox is the guests' first userland; the dynamic one would not
# run there.
need_static_busybox() {
	if [ ! -x /bin/busybox ] || ldd /bin/busybox > /dev/null 2>&1; then
		skip "missing a static /bin/busybox: apt-get install busybox-static"
	fi
}

# build_static OUTPUT SOURCE: one of the tests' small C programs, linked
# statically so that it runs in any of the guests' userlands.
build_static() {
	"${CC:-cc}" -static -O2 -std=c11 -D_DEFAULT_SOURCE -Wall -Wextra -Wpedantic \
		-o "$1" "$2" || die "cannot build $(basename "$2")"
}

# need_guest_tools: what a busybox guest on the downloaded kernel takes:
# qemu, the initramfs's packers, base64 for the console's files, a C
# compiler for the static helpers, ldd for the programs' libraries, xz for
# Debian 13's modules and a static busybox.
need_guest_tools() {
	need qemu-system-x86_64 qemu-system-x86
	need cpio cpio
	need gzip gzip
	need base64 coreutils
	need "${CC:-cc}" gcc
	need ldd libc-bin
	need xz xz-utils
	need_static_busybox
}

# unpacked_module MODULE FILE: the kernel module MODULE as the plain module
# FILE, which busybox's insmod loads; Debian 13 ships its modules compressed
# with xz.
unpacked_module() {
	mkdir -p "$(dirname "$2")"
	case $1 in
	*.ko.xz) xz -dc "$1" > "$2" || die "cannot unpack $1" ;;
	*) cp "$1" "$2" || die "cannot copy $1" ;;
	esac
}

# guest_root ROOT INIT KERNEL [DIR...]: a fresh root file system for a
# busybox guest: busybox, INIT as its first process with guest.sh beside it,
# the kernel's HID modules (kernel.sh's KERNEL), and the empty directories
# the guest mounts and writes, and DIRs.
guest_root() {
	local root=$1 init=$2 kernel=$3 module found
	shift 3
	rm -rf "$root"
	mkdir -p "$root"/{bin,lib/modules,proc,sys,dev,tmp,out}
	for dir in "$@"; do mkdir -p "$root/$dir"; done
	cp /bin/busybox "$root/bin/busybox"
	install -m 0755 "$init" "$root/init"
	install -m 0644 "$(dirname "${BASH_SOURCE[0]}")/guest.sh" "$root/guest.sh"
	for module in hid uhid hid-generic; do
		found=$(find "$kernel/lib/modules" -path "*/kernel/drivers/hid/$module.ko*")
		[ -n "$found" ] || die "$(cat "$kernel/package") has no module $module"
		unpacked_module "$found" "$root/lib/modules/$module.ko"
	done
}

# pack_initrd DIR FILE: the file tree DIR as a gzipped initramfs, every file
# owned by root.
pack_initrd() {
	(cd "$1" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet) | gzip -1 > "$2"
}

# The kernel's command line for both guests: the console on the serial port,
# a panic ends the boot at once (qemu runs with -no-reboot), and no crypto
# self-tests, which the guests do not need and which can hold a CPU for
# minutes under software emulation.
# shellcheck disable=SC2034  # for the sourcing script
kernel_options="console=ttyS0 panic=-1 quiet cryptomgr.notests=1"

# boot CONSOLE QEMU_ARGUMENT...: one boot under qemu with software
# emulation (qemu's -accel as in vm_accel, default tcg), its console into the
# file CONSOLE, bounded by VM_TIMEOUT (seconds, default 600).
boot() {
	local console=$1 start=$SECONDS status=0
	shift
	timeout "${VM_TIMEOUT:-600}" qemu-system-x86_64 -accel "${vm_accel:-tcg}" -cpu max \
		-nographic -no-reboot "$@" < /dev/null > "$console" 2>&1 || status=$?
	echo "$vm_name: boot took $((SECONDS - start)) s (console log: $console)"
	[ $status -ne 124 ] || die "the VM did not finish within ${VM_TIMEOUT:-600} s"
	[ $status -eq 0 ] || die "qemu failed with status $status"
}

# console_files CONSOLE OUT: the files the guest printed on its console
# (guest.sh), decoded into the directory OUT; fails the test when the guest
# could not set up or did not finish.
console_files() {
	rm -rf "$2"
	mkdir -p "$2"
	tr -d '\r' < "$1" | awk -v dir="$2" '
		/^@@@ file / { file = dir "/" $3 ".b64"; printf "" > file; inside = 1; next }
		/^@@@ end$/ { close(file); inside = 0; next }
		inside { print > file }
	'
	grep -q '^@@@ done' <(tr -d '\r' < "$1") || die "the guest did not finish; see $1"
	if grep '^@@@ error' <(tr -d '\r' < "$1") >&2; then
		die "the guest failed to set up; see $1"
	fi
	for encoded in "$2"/*.b64; do
		base64 -d "$encoded" > "${encoded%.b64}" || die "damaged output in $encoded"
		rm "$encoded"
	done
}

# The verdicts of the cases a host script compares: verdict ok|fail NAME
# counts one and names it; compare NAME EXPECTED ACTUAL is the verdict of a
# case's file against its expected file, with the difference when they
# differ; verdicts prints the counts and fails when a case failed.
passed=0
failed=0
verdict() {
	if [ "$1" = ok ]; then
		passed=$((passed + 1))
		echo "ok   $2"
	else
		failed=$((failed + 1))
		echo "FAIL $2"
	fi
}
compare() {
	if cmp -s "$2" "$3"; then
		verdict ok "$1"
	else
		verdict fail "$1"
		diff -u "$2" "$3" || true
	fi
}
verdicts() {
	echo "$vm_name: $passed passed, $failed failed"
	[ "$failed" -eq 0 ]
}
