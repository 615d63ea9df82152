#!/usr/bin/env bash
# Checks the manual page: groff renders it without a single warning, man-db
# finds its NAME line (for whatis and apropos), and the version on its title
# line is the project's. Without groff it is skipped (status 77).
set -euo pipefail
cd "$(dirname "$0")/.."
page=man/Veltrac.1
failures=0
fail() { echo "man-check: $*" >&2; failures=$((failures + 1)); }

command -v groff >/dev/null || { echo "man-check: skipped, groff is not installed (Debian package groff-base)" >&2; exit 77; }
warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff failed"
[[ -z $warnings ]] || fail "groff warns:
$warnings"

if command -v lexgrog >/dev/null; then
  whatis=$(lexgrog "$page" 2>&1) || fail "lexgrog finds no NAME line: $whatis"
  for name in Veltrac Veltrac-trace; do
    grep -q "\"$name - " <<<"$whatis" || fail "whatis has no entry for $name: $whatis"
  done
fi

version=$(sed -n 's/^project(Veltrac VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
grep -q "^\.TH VELTRAC 1 [0-9-]* \"Veltrac $version\"" "$page" || fail "the title line does not carry version $version"

((failures == 0)) || exit 1
echo "man-check: passed"
