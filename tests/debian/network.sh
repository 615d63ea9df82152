#!/bin/bash
# Exits 0 when the host of URL (or the proxy that apt or the environment
# names for it) answers a TCP connection within ten seconds; otherwise says
# so on stderr, as WHAT, and exits 77, with which the tests that need the
# network are skipped: a build with no network (a distribution's build
# daemon, a namespace without it) skips them instead of failing.
#
# usage: network.sh WHAT URL
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: network.sh WHAT URL" >&2; exit 2; }
what=$1
url=$2
scheme=${url%%://*}
proxy=
case $scheme in
http | https)
	variable=${scheme}_proxy
	proxy=${!variable:-}
	upper=${variable^^}
	[ -n "$proxy" ] || proxy=${!upper:-}
	if [ -z "$proxy" ] && command -v apt-config > /dev/null; then
		proxy=$(apt-config dump --format '%v' "Acquire::$scheme::Proxy" 2> /dev/null || true)
		[ "$proxy" != DIRECT ] || proxy=
	fi
	;;
esac
target=${proxy:-$url}
[ "${target#*://}" != "$target" ] || target=http://$target
port=80
[ "${target%%://*}" != https ] || port=443
host=${target#*://}
host=${host%%/*}
host=${host##*@}
if [[ $host =~ ^(.*):([0-9]+)$ ]]; then
	host=${BASH_REMATCH[1]}
	port=${BASH_REMATCH[2]}
fi
host=${host#[}
host=${host%]}

skip() {
	echo "$what: skipped, no network: $*" >&2
	exit 77
}
getent ahosts "$host" > /dev/null || skip "cannot resolve $host"
# shellcheck disable=SC2016 # the inner shell expands $1 and $2
timeout 10 bash -c 'exec 3<> "/dev/tcp/$1/$2"' bash "$host" "$port" 2> /dev/null ||
	skip "cannot reach $host:$port"
