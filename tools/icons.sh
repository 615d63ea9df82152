#!/usr/bin/env bash
# Writes the tray's battery icons, scalable SVG, into DIR (packaging/icons
# holds them as this writes them; the suite's icons_generated checks that):
#   veltrac-battery-missing        no level reported yet
#   veltrac-battery-N              N = 0, 10, ... 100, not charging
#   veltrac-battery-N-charging     the same on the charger
#   veltrac-battery-charged        full on the charger
# A horizontal battery on a 16 px grid, as the desktops' own status icons
# are drawn. They are full-colour icons, not symbolic ones: a light body
# inside a dark outline stays readable on a light panel (the outline) and
# on a dark bar that does not recolour icons (the body), and the level is a
# bar of colour in it: red up to 10 %, orange at 20 %, green above. An empty
# battery has a red outline, a charging one a yellow bolt, a full one on the
# charger a check mark, and one with no level yet a question mark.
#
#   bash tools/icons.sh DIR
set -euo pipefail
[[ $# -eq 1 ]] || { echo "usage: bash tools/icons.sh DIR" >&2; exit 2; }
mkdir -p "$1"
out=$1

DARK='#2e3436' LIGHT='#f6f5f4' GREY='#deddda'
RED='#e01b24' ORANGE='#ff7800' GREEN='#2ec27e' YELLOW='#f6d32d' WHITE='#ffffff'

# The body's inside runs from x 2 to 12.5 (10.5 wide), y 5 to 11.
# icon NAME OUTLINE INSIDE [MARKS]
icon() {
  cat >"$out/$1.svg" <<SVG
<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">
  <rect x="13.5" y="6" width="2" height="4" rx="0.5" fill="$LIGHT" stroke="$2"/>
  <rect x="0.5" y="3.5" width="13" height="9" rx="1.5" fill="$3" stroke="$2"/>
${4:-}</svg>
SVG
}
# level_bar LEVEL: the level's bar of colour, none at 0.
level_bar() {
  local colour=$GREEN
  ((${1} <= 20)) && colour=$ORANGE
  ((${1} <= 10)) && colour=$RED
  ((${1} > 0)) || return 0
  # Tenths of a unit, so that the widths stay exact: 10.5 * LEVEL / 100.
  local tenths=$((105 * ${1} / 100))
  printf '  <rect x="2" y="5" width="%d.%d" height="6" rx="0.5" fill="%s"/>\n' \
    $((tenths / 10)) $((tenths % 10)) "$colour"
}
# bolt LEVEL: the charger's bolt, in the empty part of the body up to 50 %
# and in the full part above, away from the bar's end, which stays in sight.
bolt() {
  local x=7.5
  ((${1} <= 50)) || x=2.25
  printf '  <path d="M%s 8.5l3.25-6-0.75 4.5h2l-3.25 6.5 0.75-5z" fill="%s" stroke="%s" stroke-width="0.75" stroke-linejoin="round"/>\n' \
    "$x" "$YELLOW" "$DARK"
}
CHECK="  <path d=\"M4.25 8.25 6.5 10.5l4.25-5\" fill=\"none\" stroke=\"$DARK\" stroke-width=\"2.75\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/>
  <path d=\"M4.25 8.25 6.5 10.5l4.25-5\" fill=\"none\" stroke=\"$WHITE\" stroke-width=\"1.25\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/>
"
QUESTION="  <path d=\"M5.65 6.6a1.6 1.6 0 1 1 2.3 1.45c-0.5 0.25-0.7 0.6-0.7 1.1\" fill=\"none\" stroke=\"$DARK\" stroke-width=\"1.3\" stroke-linecap=\"round\"/>
  <circle cx=\"7.25\" cy=\"10.6\" r=\"0.75\" fill=\"$DARK\"/>
"

icon veltrac-battery-missing "$DARK" "$GREY" "$QUESTION"
for level in 0 10 20 30 40 50 60 70 80 90 100; do
  outline=$DARK
  ((level > 0)) || outline=$RED
  bar=$(level_bar "$level")
  bar=${bar:+$bar$'\n'}
  icon "veltrac-battery-$level" "$outline" "$LIGHT" "$bar"
  icon "veltrac-battery-$level-charging" "$outline" "$LIGHT" "$bar$(bolt "$level")
"
done
icon veltrac-battery-charged "$DARK" "$LIGHT" "$(level_bar 100)
$CHECK"
