#!/bin/bash
# Fetches Debian packages of a suite (trixie, sid, or "own" for this
# machine's own release) and unpacks them, without touching this machine's
# apt set-up: apt runs with a sources list, package lists, cache and state of
# its own under CACHE/apt-SUITE, on the Debian mirror of this machine's own
# sources, and checks the suite's Release file against the Debian archive
# keyring. Nothing is installed.
#
# usage: fetch.sh CACHE SUITE [--depends] DEST PACKAGE...
#        fetch.sh CACHE SUITE
#
# Unpacks every PACKAGE (dpkg-deb -x) into DEST/tree and lists what it took
# in DEST/versions ("package version" lines); with --depends, the packages
# each PACKAGE depends on instead of PACKAGE itself (what a metapackage such
# as linux-image-amd64 stands for). A DEST that holds the same packages
# already is kept as it is. Without PACKAGE, prints the suite's sources line,
# for tools that run apt themselves.
#
# Two callers may ask at once: one fetches, the other waits for it. apt runs
# with no descriptor above 2 open (descriptors.sh). A missing tool, or no
# network when something must be downloaded, ends it with status 77, which
# the tests pass on as skipped.
set -euo pipefail

die() {
	echo "fetch: $*" >&2
	exit 1
}
# shellcheck source=descriptors.sh
source "$(dirname "$0")/descriptors.sh"
close_descriptors
need() {
	[ -e "$1" ] || command -v "$1" > /dev/null ||
		{ echo "fetch: skipped, missing $1: apt-get install $2" >&2; exit 77; }
}

[ $# -eq 2 ] || [ $# -ge 4 ] || die "usage: fetch.sh CACHE SUITE [--depends] DEST PACKAGE..."
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
need "$keyring" debian-archive-keyring
need apt-get apt
need dpkg-deb dpkg
need flock util-linux
mkdir -p "$1"
cache=$(cd "$1" && pwd)
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
suite=$2
[ "$suite" != own ] || suite=$codename
shift 2
depends=
if [ "${1:-}" = --depends ]; then
	depends=--depends
	shift
fi

apt=$cache/apt-$suite
exec 9> "$apt.lock"
flock 9
if [ ! -f "$apt/sources.list" ]; then
	# The mirror this machine takes its own Debian release from. The sources
	# may name it as a suite ("stable"); the lists then know it by its
	# codename.
	mirror=
	for field in Release Codename; do
		# shellcheck disable=SC2016 # apt's own field name, not the shell's
		[ -n "$mirror" ] || mirror=$(apt-get indextargets --format '$(REPO_URI)' "$field: $codename" \
			'Identifier: Packages' 'Component: main' 2> /dev/null 9>&- | head -n 1)
	done
	[ -n "$mirror" ] || die "no Debian mirror for $codename in this machine's apt sources"
	rm -rf "$apt"
	mkdir -p "$apt"/{sources.list.d,preferences.d,trusted.gpg.d,state/lists/partial,cache/archives/partial}
	: > "$apt/state/status"
	echo "deb [signed-by=$keyring] $mirror $suite main" > "$apt/sources.list.tmp"
	mv "$apt/sources.list.tmp" "$apt/sources.list"
fi
if [ $# -eq 0 ]; then
	cat "$apt/sources.list"
	exit 0
fi

dest=$1
shift
wanted=$(printf '%s\n' $depends "$@" | LC_ALL=C sort -u)
if [ -f "$dest/packages" ] && [ "$(cat "$dest/packages")" = "$wanted" ]; then
	exit 0
fi
options=(
	-o "Dir::Etc::SourceList=$apt/sources.list"
	-o "Dir::Etc::SourceParts=$apt/sources.list.d"
	-o "Dir::Etc::Preferences=$apt/preferences"
	-o "Dir::Etc::PreferencesParts=$apt/preferences.d"
	-o "Dir::Etc::Trusted=$apt/trusted.gpg"
	-o "Dir::Etc::TrustedParts=$apt/trusted.gpg.d"
	-o "Dir::State=$apt/state"
	-o "Dir::State::status=$apt/state/status"
	-o "Dir::Cache=$apt/cache"
	# These packages only feed test guests, and the Release file's signature is
	# still checked: a mirror whose sid Release has passed its Valid-Until
	# still serves them, whatever this machine's apt configuration says.
	-o "Acquire::Check-Valid-Until=false"
	# apt downloads as root into the tests' own directories, which _apt may
	# not reach (a clone under /root); it would do so anyway, after a warning.
	-o "APT::Sandbox::User=root"
)

# What is not here yet needs the mirror: with no network the test is
# skipped (status 77).
bash "$(dirname "$0")/network.sh" fetch "$(awk '{ print $3 }' "$apt/sources.list")" 9>&- || exit
rm -rf "$dest.tmp"
mkdir -p "$dest.tmp/debs"
log=$dest.tmp/apt.log
echo "fetch: $suite: $depends${depends:+ }$*"
# The lists are fetched once; lists gone stale name versions the archive no
# longer has, so a failed download fetches them again.
download() {
	local names=("$@")
	if [ -n "$depends" ]; then
		mapfile -t names < <(apt-cache "${options[@]}" depends "$@" 2>> "$log" 9>&- |
			awk '$1 == "Depends:" && $2 !~ /^</ { print $2 }')
		[ ${#names[@]} -gt 0 ] || return 1
	fi
	(cd "$dest.tmp/debs" && apt-get "${options[@]}" download "${names[@]}") >> "$log" 2>&1 9>&-
}
if ! compgen -G "$apt/state/lists/*_Packages*" > /dev/null || ! download "$@"; then
	apt-get "${options[@]}" update >> "$log" 2>&1 9>&- ||
		{ cat "$log" >&2; die "apt-get update of $suite failed"; }
	download "$@" || { cat "$log" >&2; die "apt-get download from $suite failed"; }
fi
for deb in "$dest.tmp"/debs/*.deb; do
	dpkg-deb -x "$deb" "$dest.tmp/tree"
	dpkg-deb -f "$deb" Package Version | awk '{ printf "%s ", $2 } END { print "" }'
done | sed 's/ $//' | LC_ALL=C sort > "$dest.tmp/versions"
rm -rf "$dest.tmp/debs" "$log"
echo "$wanted" > "$dest.tmp/packages"
rm -rf "$dest"
mv "$dest.tmp" "$dest"
