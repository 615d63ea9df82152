# shellcheck shell=bash
# Sourced by the tests' host scripts. close_descriptors closes every
# descriptor above 2 that the caller left open, so that the tools they run
# (apt, mmdebstrap, qemu) start with the standard three alone: Debian 12's
# mmdebstrap runs `cat >&N` through dash, which refuses a descriptor of 10 or
# more, and each descriptor left open moves N up. 255 is bash's own, on the
# script, closed on exec.
close_descriptors() {
	local fd
	for fd in /proc/self/fd/*; do
		fd=${fd##*/}
		if [ "$fd" -gt 2 ] && [ "$fd" -ne 255 ]; then
			eval "exec $fd>&-"
		fi
	done
}
