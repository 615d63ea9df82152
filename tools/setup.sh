#!/usr/bin/env bash
# Installs the Debian packages listed in tools/packages.txt that are missing:
# all of them, or with --build only those above the [tests] line, which
# building and running the programs needs. Run as root (or with sudo) on
# Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."

list=(cat tools/packages.txt)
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

if ((${#missing[@]})); then
  sudo=()
  ((EUID == 0)) || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi
