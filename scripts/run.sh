#!/usr/bin/env bash
# Installs what is missing, builds build/tarvena and starts it. Without a
# display it starts a virtual one (Xvfb, openbox, trayer) and says so.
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
build/tarvena
