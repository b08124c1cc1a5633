#!/bin/sh
# Regenerates assets/fort.mp4, the app's own fallback background clip: a slow abstract
# plasma in dark blues and violets, 3 s at 24 frames per second, 360x360, H.264, no audio.
#
# Every term of the picture is periodic in time with a period that divides the clip's
# length (3 s), so the frame that would follow the last one is exactly the first one:
# the clip loops without a seam or a repeated frame.
set -eu
cd "$(dirname "$0")/.."
out=${1:-assets/fort.mp4}
mkdir -p "$(dirname "$out")"

# p(X,Y,T): the plasma value in [-3, 3]; P = 2*PI/3 turns one loop into one full cycle.
p='(sin(X/41+2*PI*T/3)+sin(Y/29-2*PI*T/3)+sin((X+Y)/53+4*PI*T/3))'

ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "color=c=black:s=360x360:r=24:d=3,format=rgb24" \
  -vf "geq=r='14+12*(1+sin(${p}*1.1))':g='16+16*(1+sin(${p}*0.9+1.7))':b='34+30*(1+sin(${p}*0.8+0.6))',gblur=sigma=3,format=yuv420p" \
  -an -c:v libx264 -preset veryslow -profile:v main -crf 30 -g 72 \
  -movflags +faststart -map_metadata -1 -fflags +bitexact -flags:v +bitexact \
  "$out"

echo "$out: $(wc -c < "$out") bytes"
