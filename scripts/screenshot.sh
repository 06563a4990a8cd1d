#!/usr/bin/env bash
# Makes docs/screenshot.png: tarvena playing a generated tone list on a virtual
# X display (Xvfb, openbox, trayer), the status line filled; then
# docs/jumptofile.png: the same window in jump-to-file mode with a typed query.
# Then the same two at a screen scale of 2 (QT_SCALE_FACTOR=2), as
# docs/screenshot@2x.png and docs/jumptofile@2x.png.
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

# One run of the program at screen scale $1: the two pictures, named with $2.
shoot() {
    local scale=$1 suffix=$2 dir="$work/run$1"
    mkdir -p "$dir"
    cp "$work/tarvena.list" "$dir/"
    # A copy of the program, so its settings file (beside it) starts fresh each run.
    cp "$build/tarvena" "$dir/tarvena"
    (cd "$dir" && QT_SCALE_FACTOR=$scale SDL_AUDIODRIVER=dummy TARVENA_ERROR_LOG="$dir/errors.log" \
        exec ./tarvena) &
    pid=$!
    local win
    win=$(xdotool search --all --sync --onlyvisible --pid "$pid" --name '^tarvena 1.40 - by Dovrel$' | head -1)
    sleep 0.5

    # Double-click the second entry, then let it play for a few seconds.
    local X Y
    X=$(xwininfo -id "$win" | awk '/Absolute upper-left X/ {print $4}')
    Y=$(xwininfo -id "$win" | awk '/Absolute upper-left Y/ {print $4}')
    xdotool mousemove $((X + 40 * scale)) $((Y + (17 + 8) * scale)) click --repeat 2 --delay 80 1
    xdotool mousemove 5 700 # off the window: no row hint over the status line
    sleep 4.2

    import -frame -window "$win" "docs/screenshot$suffix.png"
    echo "wrote docs/screenshot$suffix.png"

    # Jump-to-file mode: the hotkey, then a query typed into the search box.
    xdotool key ctrl+alt+f
    for _ in $(seq 50); do
        [ "$(xdotool getwindowname "$win")" = "tarvena 1.40 JumpToFile mode" ] && break
        sleep 0.1
    done
    sleep 0.3
    xdotool type --delay 120 "TONE"
    sleep 0.6
    import -frame -window "$win" "docs/jumptofile$suffix.png"
    echo "wrote docs/jumptofile$suffix.png"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    pid=""
}

shoot 1 ""
shoot 2 "@2x"
