#!/usr/bin/env bash
# Checks the manual pages: groff renders each without a single warning,
# man-db finds its NAME line (for whatis and apropos) with an entry for each
# program it covers, and the version on its title line is the project's.
# Without groff it is skipped (status 77).
set -euo pipefail
cd "$(dirname "$0")/.."
failures=0
fail() { echo "man-check: $*" >&2; failures=$((failures + 1)); }

command -v groff >/dev/null || { echo "man-check: skipped, groff is not installed (Debian package groff-base)" >&2; exit 77; }
version=$(sed -n 's/^project(Veltrac VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

check() {  # PAGE TITLE PROGRAM...
  local page=$1 title=$2 warnings whatis name
  shift 2
  warnings=$(groff -man -ww -z "$page" 2>&1) || fail "$page: groff failed"
  [[ -z $warnings ]] || fail "$page: groff warns:
$warnings"
  if command -v lexgrog >/dev/null; then
    whatis=$(lexgrog "$page" 2>&1) || fail "$page: lexgrog finds no NAME line: $whatis"
    for name in "$@"; do
      grep -q "\"$name - " <<<"$whatis" || fail "$page: whatis has no entry for $name: $whatis"
    done
  fi
  grep -q "^\.TH $title 1 [0-9-]* \"Veltrac $version\"" "$page" || fail "$page: the title line does not carry version $version"
}

check man/Veltrac.1 VELTRAC Veltrac Veltrac-trace
check man/Veltrac-notify.1 'VELTRAC\\-NOTIFY' Veltrac-notify
check man/Veltrac-status.1 'VELTRAC\\-STATUS' Veltrac-status
check man/Veltrac-upower.1 'VELTRAC\\-UPOWER' Veltrac-upower

((failures == 0)) || exit 1
echo "man-check: passed"
