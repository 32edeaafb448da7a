#!/bin/sh
# Makes the sounds the audio tests decode, with sox, espeak-ng and lame, into the folder $1, and
# durations.txt with each file's length as soxi reports it. With "bench" as $2 it makes the
# 60-second files the decoding benchmark reads instead.
set -eu
out=$1
mkdir -p "$out"
cd "$out"
if [ "${2:-}" = "bench" ]; then
    sox -n -r 44100 -c 2 -b 16 long.wav synth 60 sine 440 sine 660 vol 0.5
    sox long.wav long.mp3
    sox long.wav long.ogg
    exit 0
fi
sox -n -r 44100 -c 1 -b 16 tone_44k_mono.wav synth 1 sine 1000 vol 0.5
sox -n -r 48000 -c 2 -b 16 stereo_48k.wav synth 0.5 sine 440 sine 880 vol 0.5
sox -n -r 44100 -c 2 tone.ogg synth 1 sine 1000 vol 0.5
sox -n -r 44100 -c 2 tone.mp3 synth 1 sine 1000 vol 0.5
espeak-ng -w speech.wav "hello from the audio engine"
# LAME writes its tag (encoder delay and padding) where the first frame has room: 64 kbit/s.
lame --quiet -b 64 speech.wav speech_tagged.mp3
# White noise and sox's own two-pole low-pass of it, the reference for the bus low-pass.
sox -R -n -r 48000 -c 1 -b 32 -e floating-point noise.wav synth 1 whitenoise vol 0.5
sox -R noise.wav noise_lowpass1000.wav lowpass 1000
: > durations.txt
for f in tone_44k_mono.wav stereo_48k.wav tone.ogg tone.mp3 speech.wav; do
    echo "$f $(soxi -D "$f") $(soxi -c "$f")" >> durations.txt
done
