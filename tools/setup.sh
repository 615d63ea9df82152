#!/usr/bin/env bash
# Installs the Debian packages listed in tools/packages.txt that are missing:
# all of them, or with --build only those above the [tests] line, which
# building and running the programs needs. Run as root (or with sudo) on
# Debian 12.
#
# It prints one line naming what it installs; apt's own output goes to
# build/setup.log, shown only when the install fails.
#
# An entry point (tools/test.sh, .ci/run) runs it once and then exports
# VELTRAC_SETUP_DONE=1: the scripts it calls, which run it too when run
# alone, then find nothing to do.
set -euo pipefail
cd "$(dirname "$0")/.."
[[ ${VELTRAC_SETUP_DONE:-} == 1 ]] && exit 0

list=(cat tools/packages.txt)
# shellcheck disable=SC2016 # sed's last line, not the shell's
[[ ${1:-} == --build ]] && list=(sed '/^\[tests\]/,$d' tools/packages.txt)
mapfile -t wanted < <("${list[@]}" | grep -v -e '^#' -e '^\[' -e '^[[:space:]]*$' | sort -u)
missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
# The machine's Node.js may come from elsewhere than Debian; take Debian's
# only where there is none. Only the tests need it.
if [[ ${1:-} != --build ]]; then
  command -v node >/dev/null || missing+=(nodejs)
  command -v npm >/dev/null || missing+=(npm)
fi
((${#missing[@]})) || exit 0

sudo=()
((EUID == 0)) || sudo=(sudo)
# Other installs may hold dpkg's lock for a while: wait for it.
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
mkdir -p build
log=build/setup.log
echo "setup: installing the Debian packages ${missing[*]} (apt's output in $log)" >&2
if ! { "${apt[@]}" update -qq && "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "setup: the install failed; apt's output is above and in $log" >&2
  exit 1
fi
