# shellcheck shell=bash
# The installed files: the list in packaging/install-manifest with its places
# filled in, and the same listing of an installed tree, for
# tools/install-check.sh and tools/package.sh to compare. Sourced from the
# top of the source tree.

# install_manifest PREFIX UDEV_RULES USER_UNITS SYSTEM_UNITS SYSUSERS
# XDG_CONFIG [package]: the manifest's entries, paths without their leading
# slash, sorted; those marked "package" only with the seventh argument.
install_manifest() {
  local package='/^package /d'
  [[ ${7:-} == package ]] && package='s/^package //'
  sed -e '/^#/d' -e '/^[[:space:]]*$/d' -e "$package" \
    -e "s|PREFIX/|${1#/}/|" -e "s|UDEV_RULES/|${2#/}/|" -e "s|USER_UNITS/|${3#/}/|" \
    -e "s|SYSTEM_UNITS/|${4#/}/|" -e "s|SYSUSERS/|${5#/}/|" \
    -e "s|XDG_CONFIG/|${6#/}/|" packaging/install-manifest | sort
}

# installed_files ROOT: every file and link below ROOT in the manifest's form
# (anything else as "? PATH"), sorted.
installed_files() {
  (cd "$1" && find . ! -type d \( -type f -printf 'f %m %P\n' -o -type l -printf 'l %P -> %l\n' -o -printf '? %P\n' \)) |
    sort
}
