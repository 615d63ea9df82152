#!/bin/bash
# Fetches (once) Debian's kernel for the VM tests: the image package that
# linux-image-amd64 depends on, unpacked into KERNEL_DIR with its module
# index made by depmod. Prints KERNEL_DIR, which then holds:
#
#   vmlinuz                 the kernel
#   package, version        the package's name and the kernel's release
#   lib/modules/VERSION/    every module, with modules.dep
#
# usage: kernel.sh KERNEL_DIR
#
# Two tests may ask at once: one fetches, the other waits for it. A missing
# tool ends it with status 77, which the VM tests pass on as skipped.
set -euo pipefail

die() {
	echo "kernel: $*" >&2
	exit 1
}

[ $# -eq 1 ] || die "usage: kernel.sh KERNEL_DIR"
need() {
	command -v "$1" > /dev/null || { echo "kernel: skipped, missing $1: apt-get install $2" >&2; exit 77; }
}
need apt-get apt
need dpkg-deb dpkg
need depmod kmod
need flock util-linux
mkdir -p "$1"
kernel=$(cd "$1" && pwd)

exec 9> "$kernel.lock"
flock 9
if [ ! -f "$kernel/version" ]; then
	package=$(apt-cache depends linux-image-amd64 2> /dev/null |
		awk '$1 == "Depends:" && $2 ~ /^linux-image-/ { print $2; exit }')
	[ -n "$package" ] ||
		die "cannot tell which kernel package linux-image-amd64 depends on (run apt-get update)"
	part=$kernel.part
	rm -rf "$part"
	mkdir -p "$part"
	echo "kernel: fetching $package" >&2
	# Old package lists may name a version the archive no longer has.
	if ! (cd "$part" && apt-get download "$package") > "$part/apt.log" 2>&1; then
		apt-get update -qq >> "$part/apt.log" 2>&1 || true
		(cd "$part" && apt-get download "$package") >> "$part/apt.log" 2>&1 ||
			{ cat "$part/apt.log" >&2; die "apt-get download $package failed"; }
	fi
	dpkg-deb -x "$part"/*.deb "$part/tree"
	version=$(ls "$part/tree/lib/modules")
	[ -d "$part/tree/lib/modules/$version/kernel" ] || die "$package has no modules"
	depmod -b "$part/tree" "$version" || die "depmod failed"
	mv "$part/tree/lib" "$part/lib"
	cp "$part"/tree/boot/vmlinuz-* "$part/vmlinuz"
	echo "$package" > "$part/package"
	echo "$version" > "$part/version"
	rm -rf "$part/tree" "$part"/*.deb "$part/apt.log"
	rm -rf "$kernel"
	mv "$part" "$kernel"
fi
echo "$kernel"
