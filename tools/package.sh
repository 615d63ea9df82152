#!/usr/bin/env bash
# Builds the Debian package in a build directory of its own (default
# build-package/) and checks it: its control fields (dpkg-deb -f), its files
# with their modes and owners (dpkg-deb -c), stripped programs, and lintian,
# which must report no error. The package is left in BUILD_DIR/package/.
#
#   bash tools/package.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-package}
failures=0
fail() { echo "package: $*" >&2; failures=$((failures + 1)); }

bash tools/setup.sh
cmake -S . -B "$build" -DVELTRAC_TESTS=OFF -DVELTRAC_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
rm -rf "$build/package"
cpack --config "$build/CPackConfig.cmake" -G DEB >/dev/null
debs=("$build"/package/*.deb)
((${#debs[@]} == 1)) || { echo "package: expected one package, found: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}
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
for package in libc6 libhidapi-hidraw0; do
  grep -Eq "(^|, )$package( |,|$)" <<<"$depends" || fail "Depends lacks $package: $depends"
done
# The C++ runtime is linked in, so the package must not need it.
if grep -Eq 'libstdc\+\+|libgcc' <<<"$depends"; then fail "Depends names the C++ runtime: $depends"; fi

# Files, with their modes and owners; directories aside.
rules=$(pkg-config --variable=udevdir udev)/rules.d
expected=$(sort <<EOF
-rwxr-xr-x root/root ./usr/bin/Veltrac
-rwxr-xr-x root/root ./usr/bin/Veltrac-trace
-rw-r--r-- root/root .$rules/70-veltrac.rules
-rw-r--r-- root/root ./usr/share/man/man1/Veltrac.1.gz
lrwxrwxrwx root/root ./usr/share/man/man1/Veltrac-trace.1.gz -> Veltrac.1.gz
-rw-r--r-- root/root ./usr/share/doc/veltrac/copyright
-rw-r--r-- root/root ./usr/share/doc/veltrac/changelog.gz
-rw-r--r-- root/root ./usr/share/metainfo/org.example.veltrac.metainfo.xml
EOF
)
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { $3 = $4 = $5 = ""; print }' | tr -s ' ' | sort)
[[ $actual == "$expected" ]] || fail "files differ (- expected, + in the package):
$(diff <(echo "$expected") <(echo "$actual") || true)"
if dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && $1 != "drwxr-xr-x"' | grep .; then fail "a directory is not 755"; fi

# Stripped programs.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
for program in Veltrac Veltrac-trace; do
  file -b "$unpacked/usr/bin/$program" | grep -q ', stripped' || fail "$program is not stripped"
done

# lintian: errors fail, warnings and notes are shown.
report=$(lintian --display-info --pedantic --fail-on none "$deb" 2>&1 | grep -v '^running with root privileges' || true)
[[ -z $report ]] || echo "$report"
if grep -q '^E:' <<<"$report"; then fail "lintian reports errors"; fi

((failures == 0)) || exit 1
echo "package: passed"
