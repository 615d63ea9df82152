#!/bin/bash
# Fetches (once) Debian's kernel for the VM tests: the image package that
# linux-image-amd64 of SUITE (default "own", this machine's release) depends
# on, through ../debian/fetch.sh, unpacked into KERNEL_DIR with its module
# index made by depmod. Prints KERNEL_DIR, which then holds:
#
#   vmlinuz                 the kernel
#   package, version        the package's name and the kernel's release
#   lib/modules/VERSION/    every module, with modules.dep (compressed as
#                           the package has them: .ko or .ko.xz)
#
# usage: kernel.sh KERNEL_DIR PACKAGE_CACHE [SUITE]
#
# PACKAGE_CACHE holds fetch.sh's apt set-up. Two tests may ask at once: one
# fetches, the other waits for it. A missing tool ends it with status 77,
# which the VM tests pass on as skipped.
set -euo pipefail

die() {
	echo "kernel: $*" >&2
	exit 1
}

[ $# -eq 2 ] || [ $# -eq 3 ] || die "usage: kernel.sh KERNEL_DIR PACKAGE_CACHE [SUITE]"
for tool in depmod:kmod flock:util-linux; do
	command -v "${tool%:*}" > /dev/null ||
		{ echo "kernel: skipped, missing ${tool%:*}: apt-get install ${tool#*:}" >&2; exit 77; }
done
mkdir -p "$1"
kernel=$(cd "$1" && pwd)

exec 9> "$kernel.lock"
flock 9
if [ ! -f "$kernel/version" ]; then
	part=$kernel.part
	rm -rf "$part"
	bash "$(dirname "$0")/../debian/fetch.sh" "$2" "${3:-own}" --depends "$part" linux-image-amd64 >&2
	# The modules are under /usr/lib in a /usr-merged package, /lib before.
	modules=$part/tree/lib/modules
	[ -d "$modules" ] || modules=$part/tree/usr/lib/modules
	version=$(ls "$modules")
	[ -d "$modules/$version/kernel" ] || die "$(cat "$part/versions") has no modules"
	mkdir -p "$part/lib"
	mv "$modules" "$part/lib/modules"
	depmod -b "$part" "$version" || die "depmod failed"
	cp "$part"/tree/boot/vmlinuz-* "$part/vmlinuz"
	cut -d ' ' -f 1 "$part/versions" > "$part/package"
	echo "$version" > "$part/version"
	rm -rf "$part/tree" "$part/versions" "$part/packages"
	rm -rf "$kernel"
	mv "$part" "$kernel"
fi
echo "$kernel"
