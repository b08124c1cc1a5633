#!/usr/bin/env bash
# Draws the inspector's pictures into assets/: the grey police light (from the coloured one) and
# the seven abstract game covers (a diagonal gradient, a few shapes and the game's name).
# Needs ImageMagick 6 (`convert`). The outputs are committed; run this by hand after a change.
set -euo pipefail
cd "$(dirname "$0")/.."

font=assets/fonts/SpaceGrotesk_700Bold.ttf
out=assets/gamecovers
mkdir -p "$out"

convert assets/images/police_light.png -colorspace Gray -colorspace sRGB \
  -modulate 115 -define png:compression-level=9 assets/images/grey_police_light.png

# cover <file> <name> <from colour> <to colour> <accent> <shape drawing primitives...>
cover() {
  local file=$1 name=$2 from=$3 to=$4 accent=$5
  shift 5
  local points=26
  [ "${#name}" -gt 13 ] && points=21
  convert -size 256x320 -define gradient:direction=SouthEast "gradient:${from}-${to}" \
    -fill none -stroke "$accent" -strokewidth 6 "$@" \
    -stroke none -fill 'rgba(0,0,0,0.25)' -draw 'rectangle 0,0 256,70' \
    -font "$font" -pointsize "$points" -fill white -gravity North -annotate +0+22 "$name" \
    -strip -quality 82 -sampling-factor 4:2:0 "$out/$file"
}

cover fortnite.jpg "Fortnite" '#3a1c71' '#d76d77' 'rgba(255,236,120,0.85)' \
  -draw 'polygon 40,300 128,110 216,300' -draw 'circle 128,200 128,240'
cover overwatch.jpg "Overwatch" '#0f2027' '#f09819' 'rgba(255,255,255,0.8)' \
  -draw 'circle 128,200 128,120' -draw 'line 128,120 128,280' -draw 'line 48,200 208,200'
cover readyornot.jpg "Ready or Not" '#141e30' '#35577d' 'rgba(160,220,255,0.8)' \
  -draw 'rectangle 58,120 198,290' -draw 'line 58,205 198,205' -draw 'line 128,120 128,290'
cover buckshotroulette.jpg "Buckshot Roulette" '#200122' '#6f0000' 'rgba(255,90,90,0.85)' \
  -draw 'circle 88,180 88,210' -draw 'circle 168,180 168,210' -draw 'circle 128,250 128,280'
cover satisfactory.jpg "Satisfactory" '#1f4037' '#99f2c8' 'rgba(255,170,40,0.9)' \
  -draw 'rectangle 40,230 216,290' -draw 'rectangle 70,150 120,230' -draw 'rectangle 150,110 200,230'
cover seaofthieves.jpg "Sea of Thieves" '#0b486b' '#3ab5b0' 'rgba(240,240,210,0.85)' \
  -draw 'bezier 20,240 80,200 170,290 236,240' -draw 'bezier 20,280 80,240 170,330 236,280' \
  -draw 'circle 190,140 190,165'
cover siege.jpg "Siege" '#232526' '#7a7d80' 'rgba(120,200,255,0.85)' \
  -draw 'polygon 128,110 206,150 206,230 128,290 50,230 50,150'
