#!/usr/bin/env bash
# Installs what is missing, builds build/tarvena and starts it. Without a
# display it starts a virtual one (Xvfb, openbox, trayer), and without any
# sound device or sound server it plays silently; it says so in both cases.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --run
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target tarvena

if [ -z "${DISPLAY:-}" ]; then
    export TARVENA_XENV=${TARVENA_XENV:-/tmp/tarvena-xenv-run-$$}
    eval "$(scripts/x-env.sh start)"
    trap 'scripts/x-env.sh stop' EXIT
    echo "No display found: tarvena runs on a virtual X display $DISPLAY (Xvfb)." >&2
fi
[ -n "${XDG_RUNTIME_DIR:-}" ] || { export XDG_RUNTIME_DIR=$(mktemp -d); chmod 700 "$XDG_RUNTIME_DIR"; }
if [ -z "${SDL_AUDIODRIVER:-}" ] && [ ! -e /dev/snd ] && [ -z "${PULSE_SERVER:-}" ] &&
    [ ! -S "$XDG_RUNTIME_DIR/pulse/native" ] && [ ! -S "$XDG_RUNTIME_DIR/pipewire-0" ]; then
    export SDL_AUDIODRIVER=dummy
    echo "No sound device or sound server found: tarvena plays silently (SDL's dummy driver)." >&2
fi
build/tarvena
