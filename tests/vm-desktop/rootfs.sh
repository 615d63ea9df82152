#!/bin/bash
# Makes (once) the root file system of a small desktop-less Debian system
# (SUITE: bookworm, Debian 12, by default, or trixie, Debian 13) with systemd
# as PID 1, as a tarball built by mmdebstrap from Debian's
# packages, on the sources line of ../debian/fetch.sh (this machine's Debian
# mirror, the archive keyring): systemd, udev, logind with its PAM module,
# dbus with the user's bus of a desktop (through which
# `systemctl --user --machine=USER@`, and so the package's removal, reaches
# a user's systemd), hidapi's hidraw library, chvt (kbd), upower and
# libinput's tools (for the virtual battery's cases), and the seat's two
# users "user" (uid 1000) and "user2" (uid 1001); documentation and locales
# left out. Prints the tarball's path.
#
# usage: rootfs.sh CACHE_DIR [SUITE]
#
# The tarball is kept in CACHE_DIR under a name made from what goes into it,
# so a change of the package list builds a new one. Needs root (or the
# user namespaces of mmdebstrap's unshare mode).
set -euo pipefail

die() {
	echo "rootfs: $*" >&2
	exit 1
}
# shellcheck source=../debian/descriptors.sh
source "$(dirname "$0")/../debian/descriptors.sh"
close_descriptors

[ $# -eq 1 ] || [ $# -eq 2 ] || die "usage: rootfs.sh CACHE_DIR [SUITE]"
# A missing tool ends it with status 77, which the VM test passes on as
# skipped.
command -v mmdebstrap > /dev/null || { echo "rootfs: skipped, missing mmdebstrap: apt-get install mmdebstrap" >&2; exit 77; }
mkdir -p "$1"
cache=$(cd "$1" && pwd)
suite=${2:-bookworm}

packages=systemd,systemd-sysv,udev,dbus,dbus-user-session,libpam-systemd,libhidapi-hidraw0,kmod,passwd,kbd,upower,libinput-tools
# shellcheck disable=SC2016 # mmdebstrap's hook shell expands $1, the root
options=(
	--variant=essential
	--include="$packages"
	--dpkgopt='path-exclude=/usr/share/doc/*'
	--dpkgopt='path-exclude=/usr/share/man/*'
	--dpkgopt='path-exclude=/usr/share/info/*'
	--dpkgopt='path-exclude=/usr/share/locale/*'
	# As in ../debian/fetch.sh: a test guest's packages, a Release file's
	# Valid-Until past or not.
	--aptopt='Acquire::Check-Valid-Until "false"'
	--customize-hook='chroot "$1" useradd --create-home --uid 1000 --user-group --shell /bin/bash user'
	--customize-hook='chroot "$1" useradd --create-home --uid 1001 --user-group --shell /bin/bash user2'
)
sources=$(bash "$(dirname "$0")/../debian/fetch.sh" "$cache" "$suite")
key=$(printf '%s\n' "$suite" "$sources" "${options[@]}" | sha256sum | cut -c1-16)
tarball=$cache/root-$key.tar

# Two tests may ask at once: one builds, the other waits for it.
exec 9> "$cache/rootfs.lock"
flock 9
if [ ! -f "$tarball" ]; then
	# mmdebstrap downloads the packages: with no network the test is
	# skipped (status 77).
	bash "$(dirname "$0")/../debian/network.sh" rootfs "$(awk '{ print $3 }' <<< "$sources")" 9>&- || exit
	echo "rootfs: building the guest's root file system with mmdebstrap" >&2
	log=$cache/mmdebstrap.log
	# With no descriptor above 2 (close_descriptors, and the lock's closed for
	# it), and not quiet, so that its log holds the reason of a failure.
	mmdebstrap --format=tar "${options[@]}" "$suite" "$tarball.part" "$sources" > "$log" 2>&1 9>&- ||
		{ cat "$log" >&2; rm -f "$tarball.part"; die "mmdebstrap failed"; }
	mv "$tarball.part" "$tarball"
fi
echo "$tarball"
