#!/usr/bin/env bash
# Regenerates the fuzzers' seed corpus: short clips (a few KB each) made with ffmpeg.
set -euo pipefail
cd "$(dirname "$0")/corpus"
ff() { ffmpeg -v error -nostdin -y -f lavfi "$@"; }

ff -i "sine=frequency=440:duration=0.3" -c:a libmp3lame -b:a 32k mp3/mpeg1-info.mp3
ff -i "sine=frequency=440:sample_rate=8000:duration=1" -ac 2 -c:a libmp3lame -b:a 16k mp3/mpeg25-stereo.mp3
ff -i "sine=frequency=440:sample_rate=22050:duration=0.5" -c:a libmp3lame -q:a 6 mp3/mpeg2-vbr.mp3
ff -i "sine=frequency=440:sample_rate=16000:duration=0.5" -c:a mp2 -b:a 32k -f mp2 mp3/layer2.mp3

ff -i "sine=frequency=440:sample_rate=8000:duration=0.1" -c:a pcm_s16le -metadata title=seed wav/pcm16-list.wav
ff -i "sine=frequency=440:sample_rate=8000:duration=1" -af atrim=end_sample=801 -c:a pcm_u8 wav/u8-odd.wav

ff -i "sine=frequency=440:duration=0.5" -c:a libopus -b:a 8k -page_duration 100000 ogg/opus.ogg
ff -i "sine=frequency=440:sample_rate=8000:duration=0.3" -c:a libvorbis -q:a 0 ogg/vorbis.ogg
