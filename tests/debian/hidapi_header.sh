#!/bin/bash
# Compiles the HID layer's sources that include hidapi.h against the header
# of sid's hidapi (0.15, which declares hid_read_error), warnings as errors.
#
# usage: hidapi_header.sh PACKAGE_CACHE SOURCE_DIR CXX
set -euo pipefail

die() {
	echo "hidapi_header: $*" >&2
	exit 1
}

[ $# -eq 3 ] || die "usage: hidapi_header.sh PACKAGE_CACHE SOURCE_DIR CXX"
cache=$1
source=$2
cxx=$3
here=$(cd "$(dirname "$0")" && pwd)

bash "$here/fetch.sh" "$cache" sid "$cache/sid-hidapi-dev" libhidapi-dev
include=$cache/sid-hidapi-dev/tree/usr/include/hidapi
grep -q 'hid_read_error' "$include/hidapi.h" || die "$include/hidapi.h does not declare hid_read_error"
echo "hidapi_header: $(cat "$cache/sid-hidapi-dev/versions")"

mapfile -t units < <(grep -l '^#include <hidapi.h>' "$source"/hid/*.cpp)
[ ${#units[@]} -gt 0 ] || die "no source in $source/hid includes hidapi.h"
deps=$(mktemp)
trap 'rm -f "$deps"' EXIT
for unit in "${units[@]}"; do
	"$cxx" -std=c++23 -Wall -Wextra -Wpedantic -Werror -O2 -I "$include" -I "$source/hid" \
		-MD -MF "$deps" -c -o /dev/null "$unit" || die "${unit#"$source"/} does not compile against sid's hidapi.h"
	grep -q "$include/hidapi.h" "$deps" || die "${unit#"$source"/} did not take sid's hidapi.h"
	echo "hidapi_header: ${unit#"$source"/}: compiles warning-free against sid's hidapi.h"
done
