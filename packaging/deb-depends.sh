#!/usr/bin/env bash
# Prints the Depends of the Debian package's shared libraries for the
# programs named, as dpkg-shlibdeps gives them from the symbols the programs
# take, each raised to the version that every version node the programs
# require needs too. A program linked with packed relative relocations
# (DT_RELR) requires the node GLIBC_ABI_DT_RELR of libc.so.6 and no symbol
# of it, which dpkg-shlibdeps does not count; libc6's symbols file gives
# that node the version that brought it (2.36), and so does the package.
#
#   bash packaging/deb-depends.sh PROGRAM...
set -euo pipefail

(($# > 0)) || { echo "usage: deb-depends.sh PROGRAM..." >&2; exit 2; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# dpkg-shlibdeps reads the package's name from a debian/control.
mkdir "$scratch/debian"
printf 'Source: veltrac\n\nPackage: veltrac\nArchitecture: any\n' > "$scratch/debian/control"
programs=()
for program in "$@"; do programs+=("$(realpath "$program")"); done
depends=$(cd "$scratch" && dpkg-shlibdeps -O "${programs[@]/#/-e}" 2> "$scratch/log") ||
  { cat "$scratch/log" >&2; exit 1; }
depends=${depends#shlibs:Depends=}

# symbols_file SONAME: the symbols file of the package that holds SONAME
# in this architecture's library directories.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2> /dev/null)
symbols_file() {
  local dir package
  for dir in "/lib/$multiarch" "/usr/lib/$multiarch" /lib /usr/lib; do
    package=$(dpkg-query -S "$dir/$1" 2> /dev/null | sed -n '1s/: .*//p') || true
    [[ -n $package ]] && { dpkg-query --control-path "$package" symbols 2> /dev/null; return; }
  done
}

# Every version node each program requires, "SONAME NODE" a line.
nodes=$(for program in "${programs[@]}"; do
  objdump -p "$program" | awk '
    /^Version References:/ { in_references = 1; next }
    in_references && /^[^ ]/ { in_references = 0 }
    in_references && $1 == "required" { soname = $3; sub(/:$/, "", soname); next }
    in_references && NF == 4 { print soname, $4 }'
done | sort -u)

# The version each node needs, from the node's own entry (NODE@NODE) in the
# section of its library's symbols file; the highest for each dependency.
declare -A needed
while read -r soname node; do
  file=$(symbols_file "$soname")
  [[ -n $file ]] || continue
  read -r template version < <(awk -v soname="$soname" -v entry="$node@$node" '
    /^[^ |*#]/ { ours = ($1 == soname); if (ours) { template = $2 } ; next }
    ours && $1 == entry { print template, $2; exit }' "$file") || continue
  [[ -n ${version:-} ]] || continue
  if [[ -z ${needed[$template]:-} ]] || dpkg --compare-versions "$version" gt "${needed[$template]}"; then
    needed[$template]=$version
  fi
done <<< "$nodes"

# Each dependency at the higher of the two versions.
IFS=, read -ra items <<< "$depends"
out=()
for item in "${items[@]}"; do
  item=${item# }
  name=${item%% *}
  if [[ -n ${needed[$name]:-} ]]; then
    version=${needed[$name]}
    unset "needed[$name]"
    if [[ $item =~ \(\>=\ ([^\)]*)\)$ ]] && dpkg --compare-versions "${BASH_REMATCH[1]}" ge "$version"; then
      version=${BASH_REMATCH[1]}
    fi
    item="$name (>= $version)"
  fi
  out+=("$item")
done
for name in "${!needed[@]}"; do out+=("$name (>= ${needed[$name]})"); done
(IFS=,; echo "${out[*]}") | sed 's/,/, /g'
