#!/usr/bin/env bash
# The X test environment: Xvfb, openbox (no key bindings) and a tray host.
#   eval "$(scripts/x-env.sh start)"   starts it and prints the exports to use
#   scripts/x-env.sh stop              ends what `start` started
# State lives in $TARVENA_XENV (default /tmp/tarvena-xenv-$UID).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
state=${TARVENA_XENV:-/tmp/tarvena-xenv-$(id -u)}

stop() {
    [ -f "$state/pids" ] || return 0
    local pids
    pids=$(cat "$state/pids")
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    # Until the server has exited it still answers on its display number,
    # which the next start may pick again.
    for _ in $(seq 1 50); do
        local alive=0
        for pid in $pids; do kill -0 "$pid" 2>/dev/null && alive=1; done
        [ $alive = 0 ] && break
        sleep 0.1
    done
    rm -f "$state/pids"
}

wait_for() { # command, what
    for _ in $(seq 1 100); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
    echo "x-env: timed out waiting for: $*" >&2
    return 1
}

start() {
    stop
    mkdir -p "$state/run"
    chmod 700 "$state/run"
    local n=${TARVENA_DISPLAY_NUMBER:-}
    if [ -z "$n" ]; then
        n=90
        while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
    fi
    export DISPLAY=":$n"
    Xvfb "$DISPLAY" -screen 0 1280x800x24 -nolisten tcp >"$state/xvfb.log" 2>&1 &
    echo $! >>"$state/pids"
    wait_for xdpyinfo -display "$DISPLAY"
    openbox --config-file "$here/openbox-rc.xml" >"$state/openbox.log" 2>&1 &
    local wm=$!
    echo $wm >>"$state/pids"
    wait_for sh -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window"
    if ! kill -0 $wm 2>/dev/null; then
        echo "x-env: openbox ended: $(cat "$state/openbox.log")" >&2
        return 1
    fi
    trayer --edge top --align right --widthtype request --height 32 \
        --SetDockType true --transparent false >"$state/trayer.log" 2>&1 &
    echo $! >>"$state/pids"
    wait_for xdotool search --class trayer
    echo "export DISPLAY=$DISPLAY XDG_RUNTIME_DIR=$state/run QT_QPA_PLATFORM=xcb"
}

case "${1:-}" in
    start) start ;;
    stop) stop ;;
    *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
