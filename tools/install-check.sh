#!/usr/bin/env bash
# Checks what `cmake --install` puts where, for a built tree (default build/):
# - into a scratch prefix, staged under a scratch DESTDIR: exactly the two
#   programs, the manual page and its link, the documents, the AppStream file,
#   and the udev rule in udev's own rules.d (pkg-config's udevdir), which
#   stays outside the prefix;
# - with VELTRAC_UDEV_RULES_DIR set, the rule goes there instead;
# - the rule says what it should, and udev's parser accepts it (as root).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -- "${1:-build}")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "install-check: $*" >&2; failures=$((failures + 1)); }

udevdir=$(pkg-config --variable=udevdir udev) || true
[[ -n $udevdir ]] || { echo "install-check: pkg-config knows no udev (Debian package udev)" >&2; exit 1; }
rules=${udevdir#/}/rules.d

# Every file and link below the stage: type, mode, path (and a link's target).
listing() { (cd "$1" && find . ! -type d -printf '%y %m %P%l\n' | sed 's/^l 777 \(.*\)/l \1/' | sort); }

# 1. The default places, under a prefix that is not /usr/local.
prefix=/opt/veltrac-check
DESTDIR=$scratch/stage cmake --install "$build" --prefix "$prefix" >/dev/null
expected=$(sort <<EOF
f 755 ${prefix#/}/bin/Veltrac
f 755 ${prefix#/}/bin/Veltrac-trace
f 644 ${prefix#/}/share/man/man1/Veltrac.1.gz
l ${prefix#/}/share/man/man1/Veltrac-trace.1.gzVeltrac.1.gz
f 644 ${prefix#/}/share/doc/veltrac/copyright
f 644 ${prefix#/}/share/doc/veltrac/changelog.gz
f 644 ${prefix#/}/share/metainfo/org.example.veltrac.metainfo.xml
f 644 $rules/70-veltrac.rules
EOF
)
actual=$(listing "$scratch/stage")
[[ $actual == "$expected" ]] || fail "installed files differ (- expected, + installed):
$(diff <(echo "$expected") <(echo "$actual") || true)"
man=$scratch/stage$prefix/share/man/man1
zcat "$man/Veltrac-trace.1.gz" | cmp -s - man/Veltrac.1 || fail "Veltrac-trace.1.gz does not give the manual page"
zcat "$scratch/stage$prefix/share/doc/veltrac/changelog.gz" | cmp -s - packaging/changelog || fail "changelog.gz is not the changelog"

# 2. A packager's own place for the rule: only the rule's component, which
#    needs nothing built.
cmake -S . -B "$scratch/override" -DVELTRAC_UDEV_RULES_DIR="$scratch/rules" \
  -DVELTRAC_TESTS=OFF -DVELTRAC_BENCHMARKS=OFF >/dev/null
cmake --install "$scratch/override" --component udev --prefix "$scratch/prefix" >/dev/null
[[ -f $scratch/rules/70-veltrac.rules ]] || fail "VELTRAC_UDEV_RULES_DIR is not where the rule went"

# 3. The rule itself: the headset's hidraw nodes, the seat's user, nothing more.
rule=$(grep -v -e '^#' -e '^[[:space:]]*$' packaging/70-veltrac.rules)
[[ $rule == 'KERNEL=="hidraw*", SUBSYSTEM=="hidraw", ATTRS{idVendor}=="1b1c", ATTRS{idProduct}=="0a6b", TAG+="uaccess"' ]] ||
  fail "unexpected rule: $rule"
# udevadm of systemd 252 has no `verify`; `udevadm test` reads every rules file
# and names the line of each one it cannot parse. It runs in a mount namespace
# of its own, with the rule in a fresh /run, so the system is left untouched.
if ((EUID == 0)) && command -v udevadm >/dev/null && unshare --mount true 2>/dev/null; then
  parsed=$(unshare --mount --propagation private sh -c '
    mount -t tmpfs tmpfs /run && mkdir -p /run/udev/rules.d &&
    cp "$1" /run/udev/rules.d/ && udevadm test /sys/class/mem/null 2>&1' sh packaging/70-veltrac.rules) ||
    fail "udevadm test failed: $parsed"
  grep -q '^Reading rules file: /run/udev/rules.d/70-veltrac.rules' <<<"$parsed" || fail "udevadm did not read the rule"
  if grep '^/run/udev/rules.d/70-veltrac.rules' <<<"$parsed"; then fail "udev does not accept the rule"; fi
else
  echo "install-check: udevadm test skipped (needs root, udevadm and a mount namespace)"
fi

((failures == 0)) || exit 1
echo "install-check: passed"
