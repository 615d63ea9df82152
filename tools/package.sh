#!/usr/bin/env bash
# Builds the Debian package in a build directory of its own (default
# build-package/) and checks it: the same bytes from a second build in
# another directory, time zone and umask, its control fields (dpkg-deb -f)
# with the shared libraries' versions and DT_RELR's C library, its files
# and their modes (those of packaging/install-manifest) and owners, stripped
# programs, the plain fortifiable calls its lintian override names, the
# unit's program, lintian, which must report no error, no warning and no
# hardening tag, appstreamcli's validation of the AppStream file,
# desktop-file-validate's of the desktop entry, and what
# dpkg makes of it in a Debian 12 chroot with systemd (tests/vm-desktop/rootfs.sh): installing enables the user unit for every
# user, removing leaves it neither loadable nor enabled, reinstalling enables
# it again, and purging leaves nothing behind; the one conffile,
# /etc/xdg/veltrac/notify.conf, keeps an admin's change through a reinstall
# and a remove. Needs root. The package is
# left in BUILD_DIR/package/.
#
#   bash tools/package.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-package}
failures=0
fail() { echo "package: $*" >&2; failures=$((failures + 1)); }

bash tools/setup.sh
# package_in DIR: builds the programs in the build tree DIR, then the
# package, and prints its path. The archives' own members (ar's control.tar
# and data.tar) take their modes from the umask, so CPack runs with
# Debian's usual one, whatever the build's.
package_in() {
  cmake --preset package -B "$1" >/dev/null
  cmake --build "$1" -j"$(nproc)" >/dev/null
  rm -rf "$1/package"
  (umask 022 && cpack --config "$1/CPackConfig.cmake" -G DEB >/dev/null)
  local debs=("$1"/package/*.deb)
  ((${#debs[@]} == 1)) || { echo "package: expected one package, found: ${debs[*]}" >&2; exit 1; }
  echo "${debs[0]}"
}
deb=$(package_in "$build")
echo "package: $deb"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
version=$(dpkg-parsechangelog -l packaging/changelog -S Version)
[[ $(field Package) == veltrac ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version $(field Version) is not the changelog's $version"
[[ $(field Architecture) == "$(dpkg --print-architecture)" ]] || fail "Architecture: $(field Architecture)"
for name in Maintainer Section Priority Description Installed-Size; do
  [[ -n $(field "$name") ]] || fail "no $name field"
done
depends=$(field Depends)
for package in libc6 libhidapi-hidraw0 libsystemd0 init-system-helpers; do
  grep -Eq "(^|, )$package( |,|$)" <<<"$depends" || fail "Depends lacks $package: $depends"
done
# The machine's settings are a conffile, and the only one.
conffiles=$(dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles 2>/dev/null) || true
[[ $conffiles == /etc/xdg/veltrac/notify.conf ]] || fail "unexpected conffiles: $conffiles"
# The C++ runtime is linked in, so the package must not need it.
if grep -Eq 'libstdc\+\+|libgcc' <<<"$depends"; then fail "Depends names the C++ runtime: $depends"; fi
# A program with packed relative relocations (DT_RELR) needs the C library
# that brought them, whatever its symbols need: the version libc6's symbols
# file gives the node GLIBC_ABI_DT_RELR.
relr_libc=$(awk '$1 == "GLIBC_ABI_DT_RELR@GLIBC_ABI_DT_RELR" { print $2; exit }' \
  "$(dpkg-query --control-path "libc6:$(dpkg --print-architecture)" symbols)")
libc=$(sed -n 's/.*libc6 (>= \([^)]*\)).*/\1/p' <<<"$depends")
[[ -n $relr_libc ]] || fail "libc6's symbols file has no GLIBC_ABI_DT_RELR"
[[ $(field Recommends) == "dbus-user-session | dbus-session-bus, notification-daemon" ]] ||
  fail "Recommends: $(field Recommends)"
[[ $(field Suggests) == "upower, gnome-shell-extension-appindicator, waybar" ]] || fail "Suggests: $(field Suggests)"

# The same bytes from another build: another build directory (a longer
# path), time zone and umask, at another time, with SOURCE_DATE_EPOCH unset
# (the changelog's date).
again=$(mktemp -d)
trap 'rm -rf "$again"' EXIT
other=$( (umask 0002 && export TZ=Pacific/Kiritimati && unset SOURCE_DATE_EPOCH &&
  package_in "$again/a/build/directory/elsewhere"))
if ! cmp -s "$deb" "$other"; then
  fail "a second build gives another package:
$(diff <(ar tv "$deb") <(ar tv "$other"))
$(diff <(dpkg-deb --ctrl-tarfile "$deb" | tar -tv) <(dpkg-deb --ctrl-tarfile "$other" | tar -tv))
$(diff <(dpkg-deb -c "$deb") <(dpkg-deb -c "$other"))
$(mkdir "$again/x" "$again/y" && dpkg-deb -R "$deb" "$again/x" && dpkg-deb -R "$other" "$again/y" &&
    diff -r "$again/x" "$again/y")"
fi
rm -rf "$again"
# The package's times are those of the changelog's latest entry.
epoch=$(dpkg-parsechangelog -l packaging/changelog -S Timestamp)
if [[ -z ${SOURCE_DATE_EPOCH:-} ]] && dpkg-deb -c "$deb" | awk -v when="$(date -d "@$epoch" '+%Y-%m-%d %H:%M')" \
  '$4 " " $5 != when' | grep .; then fail "entries are not dated $epoch"; fi

# Files and links, with their modes, as packaging/install-manifest lists them
# below /usr; every entry owned by root and every directory 755.
# shellcheck source=manifest.sh
source tools/manifest.sh
rules=$(pkg-config --variable=udevdir udev)/rules.d
units=$(pkg-config --variable=systemduserunitdir systemd)
systemunits=$(pkg-config --variable=systemdsystemunitdir systemd)
sysusers=$(pkg-config --variable=sysusersdir systemd)
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
expected=$(install_manifest /usr "$rules" "$units" "$systemunits" "$sysusers" /etc/xdg package)
actual=$(installed_files "$unpacked")
[[ $actual == "$expected" ]] || fail "files differ (- expected, + in the package):
$(diff <(echo "$expected") <(echo "$actual") || true)"
if dpkg-deb -c "$deb" | awk '$2 != "root/root"' | grep .; then fail "an entry is not owned by root/root"; fi
if dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && $1 != "drwxr-xr-x"' | grep .; then fail "a directory is not 755"; fi

# Stripped programs, with no path of the sources or the build in them (the
# second build above has other build paths, not other sources); each with
# DT_RELR is covered by libc6's version.
for program in Veltrac Veltrac-trace Veltrac-notify Veltrac-status Veltrac-upower; do
  file -b "$unpacked/usr/bin/$program" | grep -q ', stripped' || fail "$program is not stripped"
  for path in "$PWD" "$(realpath "$build")"; do
    if grep -qaF "$path" "$unpacked/usr/bin/$program"; then fail "$program holds the path $path"; fi
  done
  if readelf -d "$unpacked/usr/bin/$program" | grep -q '(RELR)' &&
    ! dpkg --compare-versions "${libc:-0}" ge "${relr_libc:-0}"; then
    fail "$program has DT_RELR, which needs libc6 (>= $relr_libc), and Depends says: $depends"
  fi
done

# Hardened programs: the override of hardening-no-fortify-functions holds
# only while the fortifiable libc calls left plain are the ones it names.
fortifiable=/usr/share/lintian/data/binaries/hardened-functions
for program in Veltrac Veltrac-trace Veltrac-notify Veltrac-status Veltrac-upower; do
  allowed="poll sprintf "
  [[ $program == Veltrac-notify ]] && allowed="poll ppoll pread read readlink sprintf "
  [[ $program == Veltrac-status ]] && allowed="poll pread sprintf "
  [[ $program == Veltrac-upower ]] && allowed="poll ppoll read readlink sprintf "
  plain=$(nm -D --undefined-only "$unpacked/usr/bin/$program" | awk '{ sub(/@.*/, "", $NF); print $NF }' |
    grep -Fx -f <(grep -v '^#' "$fortifiable") | sort | tr '\n' ' ')
  [[ $plain == "$allowed" ]] || fail "$program: plain fortifiable calls beyond the lintian override: $plain"
done

# The unit starts the packaged companion.
exec_start=$(grep '^ExecStart=' "$unpacked$units/veltrac.service")
[[ $exec_start == "ExecStart=/usr/bin/Veltrac-notify --follow-seat" ]] || fail "unexpected $exec_start"
exec_start=$(grep '^ExecStart=' "$unpacked$systemunits/veltrac-upower.service")
[[ $exec_start == "ExecStart=/usr/bin/Veltrac-upower --create=\${VELTRAC_UPOWER_CREATE}" ]] || fail "unexpected $exec_start"

# lintian: errors, warnings and any hardening tag fail; the rest is shown.
report=$(lintian --display-info --pedantic --fail-on none "$deb" 2>&1 | grep -v '^running with root privileges' || true)
[[ -z $report ]] || echo "$report"
if grep -q '^[EW]:' <<<"$report"; then fail "lintian reports errors or warnings"; fi
if grep -q 'hardening-' <<<"$report"; then fail "lintian reports a hardening tag"; fi

# The AppStream file as software centres read it: appstreamcli finds no
# error or warning (no network: the file's URLs are not fetched).
metainfo=$unpacked/usr/share/metainfo/io.github.veltrac.Veltrac.metainfo.xml
report=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "appstreamcli validate: $report"
# The desktop entry the notifications name, as the desktops read it.
report=$(desktop-file-validate "$unpacked/usr/share/applications/io.github.veltrac.Veltrac.desktop" 2>&1) ||
  fail "desktop-file-validate: $report"
[[ -z $report ]] || fail "desktop-file-validate complains: $report"

# dpkg in a chroot: install, remove, install again, purge; the admin's
# change to the settings kept through a reinstall and a remove, and gone
# with the purge. The chroot has no
# running systemd, so the maintainer scripts only touch the files that
# enable the unit; stopping the running units is for the VM test.
tarball=$(bash tests/vm-desktop/rootfs.sh "$build/rootfs")
chroot=$unpacked/chroot
mkdir "$chroot"
tar -xf "$tarball" -C "$chroot"
cp "$deb" "$chroot/tmp/veltrac.deb"
wants=etc/systemd/user/default.target.wants/veltrac.service
dpkg_in() {
  local out
  out=$(chroot "$chroot" dpkg "$@" 2>&1) || fail "dpkg $* failed: $out"
}
enabled() { systemctl --root="$chroot" --global is-enabled veltrac.service 2>&1 || true; }
conffile=$chroot/etc/xdg/veltrac/notify.conf
dpkg_in -i /tmp/veltrac.deb
[[ $(enabled) == enabled ]] || fail "after install the unit is not enabled: $(enabled)"
cmp -s "$conffile" packaging/notify.conf || fail "install did not put the settings in /etc/xdg/veltrac"
echo "charging = no" >>"$conffile"
dpkg_in -i /tmp/veltrac.deb
[[ $(tail -n 1 "$conffile") == "charging = no" ]] || fail "reinstall did not keep the changed settings"
chroot "$chroot" getent passwd veltrac-upower >/dev/null || fail "install created no user veltrac-upower"
[[ $(readlink "$chroot/$wants") == /usr/lib/systemd/user/veltrac.service ]] || fail "no link $wants"
dpkg_in -r veltrac
[[ ! -e $chroot/$units/veltrac.service && ! -e $chroot/usr/bin/Veltrac ]] || fail "remove left the unit or the program"
[[ $(tail -n 1 "$conffile") == "charging = no" ]] || fail "remove did not keep the changed settings"
[[ $(enabled) != enabled ]] || fail "after remove the unit is still enabled"
dpkg_in -i /tmp/veltrac.deb
[[ $(enabled) == enabled ]] || fail "after reinstall the unit is not enabled: $(enabled)"
dpkg_in -P veltrac
left=$(cd "$chroot" && find etc/systemd/user etc/xdg var/lib/systemd -name '*veltrac*' 2>/dev/null)
[[ -z $left ]] || fail "purge left: $left"

((failures == 0)) || exit 1
echo "package: passed"
