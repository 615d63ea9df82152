#!/bin/bash
# Runs both programs against a virtual headset on a real Linux HID stack:
# Debian's kernel (this machine's release's, or KERNEL_SUITE's) with uhid,
# hidraw and hid-generic under qemu, the real
# hidapi and libudev, busybox as the guest's userland. The programs run on
# three sets of shared libraries (C library, libudev, hidapi): this
# machine's own, trixie's and sid's, each in a root of its own in the guest.
# One boot runs every scenario on each (see init.sh); the host then compares
# each run's stdout, stderr and exit status byte for byte with the files in
# expected/, the same files for every set.
#
# usage: run.sh WORK_DIR PACKAGE_CACHE VELTRAC VELTRAC_TRACE [KERNEL_SUITE]
#
# WORK_DIR keeps the downloaded kernel between runs, unless VM_KERNEL_DIR
# names another place for it, PACKAGE_CACHE the packages of trixie and sid
# and the apt set-ups they and the kernel come through (see
# tests/debian/fetch.sh). VM_TIMEOUT (seconds, default 600) bounds the
# whole boot. A missing tool skips the test: the status is 77, which CTest
# shows as skipped.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
vm_name=vm
# shellcheck source=host.sh
source "$here/host.sh"
close_descriptors

[ $# -eq 4 ] || [ $# -eq 5 ] || die "usage: run.sh WORK_DIR PACKAGE_CACHE VELTRAC VELTRAC_TRACE [KERNEL_SUITE]"
mkdir -p "$1" "$2"
work=$(cd "$1" && pwd)
packages=$(cd "$2" && pwd)
monitor=$3
trace=$4
for program in "$monitor" "$trace"; do
	[ -x "$program" ] || die "no program at $program"
done

need_guest_tools

# The kernel (kernel.sh), kept in VM_KERNEL_DIR, by default WORK_DIR/kernel.
kernel=$(bash "$here/kernel.sh" "${VM_KERNEL_DIR:-$work/kernel}" "$packages" "${5:-own}")
echo "vm: kernel: $(cat "$kernel/package") $(cat "$kernel/version")"

# libraries TREE PROGRAM: the dynamic loader and the shared libraries
# PROGRAM needs, as found by the loader of the file tree TREE ("" for this
# machine's own, through ldd); one path within TREE a line.
libraries() {
	local listing
	if [ -z "$1" ]; then
		listing=$(ldd "$2") || die "ldd $2 failed"
	else
		listing=$("$1/lib64/ld-linux-x86-64.so.2" --inhibit-cache \
			--library-path "$1/lib/x86_64-linux-gnu:$1/usr/lib/x86_64-linux-gnu" \
			--list "$2") || die "$1/lib64/ld-linux-x86-64.so.2 --list $2 failed"
	fi
	if grep -q 'not found' <<< "$listing"; then
		die "$2 needs libraries that are missing${1:+ from $1}: $listing"
	fi
	awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// && $2 != "=>" { print $1 }' <<< "$listing" |
		while read -r path; do
			[[ $path == "$1"/* ]] || die "$2 takes $path from outside $1: add its package"
			echo "${path#"$1"}"
		done
}

# The packages to take from trixie and sid: the C library, libudev, libcap
# (which the libudev of some releases links) and hidapi, and whatever else
# holds the programs' shared libraries here. libraries() then finds any that
# is still missing.
system_packages() {
	for program in "$monitor" "$trace"; do
		libraries "" "$program"
	done | sort -u | while read -r library; do
		for path in "$library" "$(readlink -f "$library")" "/usr$library"; do
			dpkg-query -S "$path" 2> /dev/null && break
		done
	done | cut -d: -f1 | sort -u
}
mapfile -t own_packages < <(system_packages)
[ ${#own_packages[@]} -gt 0 ] || die "cannot tell which packages hold the programs' libraries"
mapfile -t userland_packages < <(printf '%s\n' libc6 libudev1 libcap2 libhidapi-hidraw0 "${own_packages[@]}" | sort -u)

# The guest's root file system.
root=$work/root
guest_root "$root" "$here/init.sh" "$kernel" userland
for helper in headset runas; do
	build_static "$root/bin/$helper" "$here/$helper.c"
done

# userland NAME TREE: a root of its own for the programs, with the shared
# libraries of TREE ("" for this machine's own) at the paths its loader
# searches; /usr-merged like TREE.
userland() {
	local dest=$root/userland/$1
	mkdir -p "$dest"/{bin,dev,proc,sys}
	for dir in lib lib64; do
		if [ -n "$2" ] && [ -L "$2/$dir" ]; then
			mkdir -p "$dest/usr/$dir"
			ln -s "usr/$dir" "$dest/$dir"
		fi
	done
	install -m 0755 "$monitor" "$dest/bin/Veltrac"
	install -m 0755 "$trace" "$dest/bin/Veltrac-trace"
	cp "$root/bin/runas" "$dest/bin/runas"
	for program in "$monitor" "$trace"; do
		libraries "$2" "$program"
	done | sort -u | while read -r library; do
		install -D -m 0755 "$(readlink -f "$2$library")" "$dest$library"
	done
}
userland system ""
echo "vm: system: $(dpkg-query -W -f '${Package} ${Version}, ' "${own_packages[@]}" | sed 's/, $//')"
for suite in trixie sid; do
	bash "$here/../debian/fetch.sh" "$packages" "$suite" "$packages/$suite-userland" "${userland_packages[@]}"
	tree=$packages/$suite-userland/tree
	# Debian's /usr-merged layout, which base-files sets up on a real system.
	for dir in lib lib64; do
		if [ ! -e "$tree/$dir" ] && [ -d "$tree/usr/$dir" ]; then
			ln -s "usr/$dir" "$tree/$dir"
		fi
	done
	echo "vm: $suite: $(paste -s -d, "$packages/$suite-userland/versions" | sed 's/,/, /g')"
	userland "$suite" "$tree"
done
initrd=$work/initrd.gz
pack_initrd "$root" "$initrd"

# One boot runs everything; the console is the only way back.
console=$work/console.log
boot "$console" -smp 1 -m 512M -kernel "$kernel/vmlinuz" -initrd "$initrd" \
	-append "$kernel_options"

out=$work/out
console_files "$console" "$out"

# Assembles what one program run printed into the form of expected/.
transcript() {
	for part in stdout stderr; do
		echo "[$part]"
		cat "$out/$1.$part" 2> /dev/null || echo "(missing)"
	done
	printf '[status] '
	cat "$out/$1.status" 2> /dev/null || echo "(missing)"
}
# check RUN EXPECTED: one program run against expected/EXPECTED.txt.
check() {
	transcript "$1" > "$out/$1.transcript"
	compare "$1" "$here/expected/$2.txt" "$out/$1.transcript"
}
for set in system trixie sid; do
	for build in monitor trace; do
		run=$set-$build
		check $run-nodevice nodevice
		check $run-events $build-events
		check $run-perm perm
		check $run-pipe $build-pipe
		# Every headset must have run its steps to the end: no timed-out wait.
		for headset in decoy events perm pipe; do
			file=$out/$run-$headset.hs
			if [ "$(cat "$file" 2> /dev/null)" = "exit 0" ]; then
				verdict ok "$run-$headset headset"
			else
				verdict fail "$run-$headset headset: $(cat "$file" 2> /dev/null || echo missing)"
			fi
		done
	done
done
verdicts
