#!/usr/bin/env bash
# Checks every shell script of the tree with shellcheck: the *.sh files, CI's
# run and the package's maintainer scripts. A sourced file is followed from
# its `source` line's directive, relative to the script that sources it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh

mapfile -t scripts < <(git ls-files '*.sh' .ci/run packaging/deb/postinst packaging/deb/prerm packaging/deb/postrm)
shellcheck --external-sources --source-path=SCRIPTDIR "${scripts[@]}"
echo "shellcheck: ${#scripts[@]} scripts are clean"
