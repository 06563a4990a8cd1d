#!/usr/bin/env bash
# Makes docs/screenshot.png: tarvena playing a generated tone list on a virtual
# X display (Xvfb, openbox, trayer), the status line filled; then
# docs/jumptofile.png: the same window in jump-to-file mode with a typed query.
#   scripts/screenshot.sh [build-dir]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build}

cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target tarvena >/dev/null

work=$(mktemp -d)
export TARVENA_XENV=$work/xenv
pid=""
cleanup() {
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; fi
    scripts/x-env.sh stop
    rm -rf "$work"
}
trap cleanup EXIT
eval "$(scripts/x-env.sh start)"

# Three one-minute tones, and one entry that is a stream address.
mkdir -p "$work/Music"
for hz in 440 554 659; do
    ffmpeg -hide_banner -loglevel error -y -f lavfi \
        -i "sine=frequency=$hz:sample_rate=44100:duration=60" -af 'pan=stereo|c0=c0|c1=c0' \
        -c:a libmp3lame -b:a 192k "$work/Music/Tone $hz Hz.mp3"
done
{
    for hz in 440 554 659; do echo "$work/Music/Tone $hz Hz.mp3"; done
    echo "http://radio.example.net:8000/stream.ogg"
} >"$work/tarvena.list"

# A copy of the program, so its settings file (beside it) starts fresh each run.
cp "$build/tarvena" "$work/tarvena"
(cd "$work" && SDL_AUDIODRIVER=dummy TARVENA_ERROR_LOG="$work/errors.log" exec ./tarvena) &
pid=$!
win=$(xdotool search --sync --onlyvisible --name '^tarvena 1.40 - by Dovrel$' | head -1)
sleep 0.5

# Double-click the second entry, then let it play for a few seconds.
X=$(xwininfo -id "$win" | awk '/Absolute upper-left X/ {print $4}')
Y=$(xwininfo -id "$win" | awk '/Absolute upper-left Y/ {print $4}')
xdotool mousemove $((X + 40)) $((Y + 17 + 8)) click --repeat 2 --delay 80 1
xdotool mousemove 5 700 # off the window: no row hint over the status line
sleep 4.2

import -frame -window "$win" docs/screenshot.png
echo "wrote docs/screenshot.png"

# Jump-to-file mode: the hotkey, then a query typed into the search box.
xdotool key ctrl+alt+f
for _ in $(seq 50); do
    [ "$(xdotool getwindowname "$win")" = "tarvena 1.40 JumpToFile mode" ] && break
    sleep 0.1
done
sleep 0.3
xdotool type --delay 120 "TONE"
sleep 0.6
import -frame -window "$win" docs/jumptofile.png
echo "wrote docs/jumptofile.png"
