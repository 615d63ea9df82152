#!/usr/bin/env bash
# Checks what `cmake --install` puts where, for a built tree (default build/):
# - into a scratch prefix, staged under a scratch DESTDIR: exactly what
#   packaging/install-manifest lists, the udev rule in udev's own rules.d
#   (pkg-config's udevdir) and the user unit in systemd's user unit
#   directory, which both stay outside the prefix;
# - with VELTRAC_UDEV_RULES_DIR, VELTRAC_SYSTEMD_USER_UNIT_DIR,
#   VELTRAC_SYSTEMD_SYSTEM_UNIT_DIR and VELTRAC_SYSUSERS_DIR set, the rule,
#   the units and the sysusers.d file go there instead;
# - the rule says what it should, and udev's parser accepts it (as root);
# - the units run the installed programs, and systemd reads them without a
#   complaint; the system unit's exposure (systemd-analyze security) is the
#   documented one;
# - desktop-file-validate accepts the desktop entry, which the AppStream
#   file names as its launchable.
# Without udev's or systemd's pkg-config file it is skipped (status 77).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -- "${1:-build}")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "install-check: $*" >&2; failures=$((failures + 1)); }

udevdir=$(pkg-config --variable=udevdir udev) || true
[[ -n $udevdir ]] || { echo "install-check: skipped, pkg-config knows no udev (Debian package udev)" >&2; exit 77; }
rules=${udevdir#/}/rules.d
userunitdir=$(pkg-config --variable=systemduserunitdir systemd) || true
[[ -n $userunitdir ]] || { echo "install-check: skipped, pkg-config knows no systemd (Debian package systemd)" >&2; exit 77; }
units=${userunitdir#/}
systemunits=$(pkg-config --variable=systemdsystemunitdir systemd)
systemunits=${systemunits#/}
sysusers=$(pkg-config --variable=sysusersdir systemd)
sysusers=${sysusers#/}

# shellcheck source=manifest.sh
source tools/manifest.sh

# 1. The default places, under a prefix that is not /usr/local.
prefix=/opt/veltrac-check
DESTDIR=$scratch/stage cmake --install "$build" --prefix "$prefix" >/dev/null
expected=$(install_manifest "$prefix" "$rules" "$units" "$systemunits" "$sysusers" /etc/xdg)
actual=$(installed_files "$scratch/stage")
[[ $actual == "$expected" ]] || fail "installed files differ (- expected, + installed):
$(diff <(echo "$expected") <(echo "$actual") || true)"
man=$scratch/stage$prefix/share/man/man1
zcat "$man/Veltrac-trace.1.gz" | cmp -s - man/Veltrac.1 || fail "Veltrac-trace.1.gz does not give the manual page"
zcat "$man/Veltrac-notify.1.gz" | cmp -s - man/Veltrac-notify.1 || fail "Veltrac-notify.1.gz is not the companion's page"
zcat "$man/Veltrac-status.1.gz" | cmp -s - man/Veltrac-status.1 || fail "Veltrac-status.1.gz is not the status client's page"
zcat "$man/Veltrac-upower.1.gz" | cmp -s - man/Veltrac-upower.1 || fail "Veltrac-upower.1.gz is not its page"
zcat "$scratch/stage$prefix/share/doc/veltrac/changelog.gz" | cmp -s - packaging/changelog || fail "changelog.gz is not the changelog"
cmp -s "$scratch/stage/etc/xdg/veltrac/notify.conf" packaging/notify.conf || fail "the machine's settings are not packaging/notify.conf"

# The unit starts the companion installed with it, and systemd's own check
# finds nothing to say about it (run on a copy that names the staged program,
# which has to exist).
unit=$scratch/stage/$units/veltrac.service
exec_start=$(grep '^ExecStart=' "$unit")
[[ $exec_start == "ExecStart=$prefix/bin/Veltrac-notify --follow-seat" ]] || fail "unexpected $exec_start"
runtime=$scratch/runtime
mkdir -m 700 "$runtime"
sed "s|^ExecStart=|ExecStart=$scratch/stage|" "$unit" > "$runtime/veltrac.service"
verified=$(XDG_RUNTIME_DIR=$runtime systemd-analyze --user --man=no verify "$runtime/veltrac.service" 2>&1) ||
  fail "systemd-analyze verify failed: $verified"
[[ -z $verified ]] || fail "systemd-analyze verify complains: $verified"

# The system unit starts Veltrac-upower installed with it; systemd's check
# finds nothing to say about it, and its exposure stays SAFE.
system_unit=$scratch/stage/$systemunits/veltrac-upower.service
exec_start=$(grep '^ExecStart=' "$system_unit")
[[ $exec_start == "ExecStart=$prefix/bin/Veltrac-upower --create=\${VELTRAC_UPOWER_CREATE}" ]] ||
  fail "unexpected $exec_start"
mkdir "$scratch/system"
sed "s|^ExecStart=|ExecStart=$scratch/stage|" "$system_unit" > "$scratch/system/veltrac-upower.service"
verified=$(systemd-analyze --man=no verify "$scratch/system/veltrac-upower.service" 2>&1) ||
  fail "systemd-analyze verify of the system unit failed: $verified"
[[ -z $verified ]] || fail "systemd-analyze verify complains about the system unit: $verified"
exposure=$(systemd-analyze security --offline=yes --no-pager "$scratch/system/veltrac-upower.service" 2>&1 | tail -n 1)
[[ $exposure == *" 0.5 SAFE"* ]] || fail "the system unit's exposure is not the documented 0.5: $exposure"

# The desktop entry the notifications name: desktop-file-validate finds
# nothing to say, and it is the AppStream file's launchable.
applications=$scratch/stage$prefix/share/applications
if command -v desktop-file-validate >/dev/null; then
  report=$(desktop-file-validate "$applications/io.github.veltrac.Veltrac.desktop" 2>&1) ||
    fail "desktop-file-validate failed: $report"
  [[ -z $report ]] || fail "desktop-file-validate complains: $report"
else
  echo "install-check: desktop-file-validate skipped (Debian package desktop-file-utils)"
fi
launchable=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' \
  "$scratch/stage$prefix/share/metainfo/io.github.veltrac.Veltrac.metainfo.xml")
[[ $launchable == io.github.veltrac.Veltrac.desktop && -f $applications/$launchable ]] ||
  fail "the AppStream file's launchable '$launchable' is not the installed desktop entry"

# 2. A packager's own places for the rule and the units: only their
#    components, which need nothing built. Every absolute place is the
#    scratch directory's, so nothing goes into this machine's directories
#    (and no root is needed).
cmake --preset package -B "$scratch/override" -DVELTRAC_UDEV_RULES_DIR="$scratch/rules" \
  -DVELTRAC_SYSTEMD_USER_UNIT_DIR="$scratch/units" -DVELTRAC_SYSTEMD_SYSTEM_UNIT_DIR="$scratch/system-units" \
  -DVELTRAC_SYSUSERS_DIR="$scratch/sysusers" >/dev/null
for component in udev systemd; do
  cmake --install "$scratch/override" --component $component --prefix "$scratch/prefix" >/dev/null
done
[[ -f $scratch/rules/70-veltrac.rules ]] || fail "VELTRAC_UDEV_RULES_DIR is not where the rule went"
[[ -f $scratch/units/veltrac.service ]] || fail "VELTRAC_SYSTEMD_USER_UNIT_DIR is not where the unit went"
[[ -f $scratch/system-units/veltrac-upower.service ]] ||
  fail "VELTRAC_SYSTEMD_SYSTEM_UNIT_DIR is not where the system unit went"
[[ -f $scratch/sysusers/veltrac-upower.conf ]] || fail "VELTRAC_SYSUSERS_DIR is not where the sysusers.d file went"

# 3. The rules themselves: the headset's hidraw nodes for the seat's user,
#    the user unit, the system unit and its group; /dev/uhid for that group;
#    the form factor of the virtual battery's input device; nothing more.
rule=$(grep -v -e '^#' -e '^[[:space:]]*$' packaging/70-veltrac.rules)
[[ $rule == 'SUBSYSTEM=="hidraw", SUBSYSTEMS=="hid", KERNELS=="0003:1B1C:0A6B.*", TAG+="uaccess", TAG+="systemd", SYMLINK+="veltrac-headset", GROUP="veltrac-upower", MODE="0660", ENV{SYSTEMD_USER_WANTS}+="veltrac.service", ENV{SYSTEMD_WANTS}+="veltrac-upower.service"
KERNEL=="uhid", GROUP="veltrac-upower", MODE="0660", OPTIONS+="static_node=uhid"
SUBSYSTEM=="input", ATTRS{id/bustype}=="0006", ATTRS{id/vendor}=="1209", ATTRS{id/product}=="0001", ATTRS{uniq}=="veltrac-headset", ENV{SOUND_INITIALIZED}="1", ENV{SOUND_FORM_FACTOR}="headset"' ]] ||
  fail "unexpected rule: $rule"
# udevadm of systemd 252 has no `verify`; `udevadm test` reads every rules file
# and names the line of each one it cannot parse. It runs in a mount namespace
# of its own, with the rule in a fresh /run and, when this machine lacks it,
# the group the package's sysusers.d file creates in a copy of /etc/group, so
# the system is left untouched.
if ((EUID == 0)) && command -v udevadm >/dev/null && unshare --mount true 2>/dev/null; then
  # shellcheck disable=SC2016 # the inner shell's own argument
  parsed=$(unshare --mount --propagation private sh -c '
    mount -t tmpfs tmpfs /run && mkdir -p /run/udev/rules.d &&
    cp /etc/group /run/group && { getent group veltrac-upower >/dev/null ||
      echo "veltrac-upower:x:65000:" >> /run/group; } && mount --bind /run/group /etc/group &&
    cp "$1" /run/udev/rules.d/ && udevadm test /sys/class/mem/null 2>&1' sh packaging/70-veltrac.rules) ||
    fail "udevadm test failed: $parsed"
  grep -q '^Reading rules file: /run/udev/rules.d/70-veltrac.rules' <<<"$parsed" || fail "udevadm did not read the rule"
  if grep '^/run/udev/rules.d/70-veltrac.rules' <<<"$parsed"; then fail "udev does not accept the rule"; fi
else
  echo "install-check: udevadm test skipped (needs root, udevadm and a mount namespace)"
fi

((failures == 0)) || exit 1
echo "install-check: passed"
