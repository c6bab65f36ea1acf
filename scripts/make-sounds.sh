#!/usr/bin/env bash
# Makes the two built-in sounds in dist/ with sox, espeak-ng and lame.
#   buzzer_hit.mp3  a buzzer: MPEG-1 Layer III, CBR 256 kbit/s, 48 kHz, joint stereo
#                   (mid/side in every frame), no tags, no Info frame, 74 frames
#   message.mp3     "Quiet please.": MPEG-1 Layer III, CBR 128 kbit/s, 44.1 kHz mono,
#                   an ID3v2.4 tag with the encoder settings (TSSE), no Info frame, 51 frames
# The output is deterministic for a given sox/espeak-ng/lame; tests/assets checks the formats.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-dist}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# lame adds its encoder delay and padding, so the input lengths below are picked from the
# middle of the range that gives exactly the wanted frame count (checked at the end).
buzzer_samples=83520   # 74 frames at 48 kHz come from about 82,950..84,090 input samples
message_samples=57000  # 51 frames at 44.1 kHz come from about 56,450..57,650 input samples

# Buzzer: two detuned square/saw tones spread across the channels, a fast flutter,
# softened highs, a 10 ms attack and a short release.
sox -q -R -D -n -r 48000 -c 2 -b 16 "$work/buzzer.wav" \
  synth "${buzzer_samples}s" square 98 sawtooth 104 \
  remix 1v0.6,2v0.4 1v0.4,2v0.6 gain -6 \
  tremolo 14 35 lowpass 3500 fade t 0.01 0 0.12 gain -n -3
sox -q -R -D "$work/buzzer.wav" "$work/buzzer-exact.wav" trim 0 "${buzzer_samples}s"
# -m f: joint stereo with mid/side in every frame; -t: no Info (Xing) frame; no tag options: no tags.
lame --silent -t --cbr -b 256 -m f --resample 48 "$work/buzzer-exact.wav" "$out/buzzer_hit.mp3"

# Voice: espeak-ng at 22.05 kHz, silences trimmed, a short lead-in, resampled to 44.1 kHz.
espeak-ng -v en-gb -s 140 -w "$work/voice.wav" "Quiet please."
sox -q -R -D "$work/voice.wav" -r 44100 -b 16 "$work/voice-trimmed.wav" \
  silence 1 0.01 0.5% reverse silence 1 0.01 0.5% reverse fade q 0.01
sox -q -R -D "$work/voice-trimmed.wav" "$work/voice-padded.wav" pad 0.08 1
sox -q -R -D "$work/voice-padded.wav" "$work/voice-exact.wav" trim 0 "${message_samples}s"
message_settings="-t --cbr -b 128 -m m"
# shellcheck disable=SC2086 # the settings are separate options
lame --silent $message_settings "$work/voice-exact.wav" "$work/message-audio.mp3"

# lame's own tags vary between ID3 versions, so the tag is written here: ID3v2.4 with one
# UTF-8 TSSE frame naming the encoder and its settings. Sizes in v2.4 are syncsafe.
encoder="$(lame --version | sed -n 's/^LAME \(32bits \|64bits \)\?version \([^ ]*\).*/LAME \2/p' | head -n 1)"
python3 - "$work/message-audio.mp3" "$out/message.mp3" "$encoder $message_settings" <<'EOF'
import sys

def syncsafe(n):
    assert n < 1 << 28
    return bytes(((n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F))

audio_path, out_path, settings = sys.argv[1:4]
body = b"\x03" + settings.encode("utf-8")  # encoding 3: UTF-8
frame = b"TSSE" + syncsafe(len(body)) + b"\x00\x00" + body
tag = b"ID3\x04\x00\x00" + syncsafe(len(frame)) + frame
with open(audio_path, "rb") as f:
    audio = f.read()
with open(out_path, "wb") as f:
    f.write(tag + audio)
EOF

# Both files must come out with their exact frame counts.
check() { # file, expected audio bytes, bytes before the audio
  local size
  size=$(stat -c %s "$1")
  if [ "$((size - $3))" -ne "$2" ]; then
    echo "make-sounds: $1 has $((size - $3)) bytes of audio, expected $2" >&2
    exit 1
  fi
}
check "$out/buzzer_hit.mp3" $((74 * 768)) 0
tag_bytes=$(($(stat -c %s "$out/message.mp3") - $(stat -c %s "$work/message-audio.mp3")))
check "$out/message.mp3" 21315 "$tag_bytes"  # 51 frames of 417 or 418 bytes
echo "$out/buzzer_hit.mp3 $out/message.mp3"
